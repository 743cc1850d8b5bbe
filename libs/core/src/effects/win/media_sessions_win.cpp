// The system media transport controls' sessions, and the media key.
#include "effects/win/media_sessions_win.hpp"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "veilmark/core/platform/com_apartment.hpp"
#include "effects/win/media_control_abi.hpp"
#include "veilmark/core/platform/com_ref.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/platform/winrt_runtime.hpp"

namespace veilmark {

namespace {

using namespace media_abi;

// How long one asynchronous call may take before it counts as failed.
constexpr auto kAsyncLimit = std::chrono::seconds(30);

// Waits for an asynchronous operation and takes its result.
template <typename T>
std::expected<T, std::string> await_result(IAsyncOperation<T>* operation) {
    // The status and the error code live on IAsyncInfo, which the operation exposes through
    // QueryInterface.
    ComRef<IAsyncInfo> info;
    HRESULT hr = operation->QueryInterface(IID_IAsyncInfo, info.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    // Polls every 5 ms on the calling thread instead of registering a handler. Within the
    // 30-second limit that is at most about 6000 checks.
    const auto deadline = std::chrono::steady_clock::now() + kAsyncLimit;
    AsyncStatus status = AsyncStatus::Started;
    for (;;) {
        if (hr = info->get_Status(&status); FAILED(hr)) return std::unexpected(hresult_text(hr));
        // Any status other than Started is final: Completed, Canceled or Error.
        if (status != AsyncStatus::Started) break;
        if (std::chrono::steady_clock::now() > deadline) return std::unexpected(hresult_text(HRESULT_FROM_WIN32(ERROR_TIMEOUT)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != AsyncStatus::Completed) {
        HRESULT error = E_FAIL;
        // If the error code cannot be read, E_FAIL stays as the reported error.
        info->get_ErrorCode(&error);
        // A cancellation is always reported as E_ABORT, whatever code is stored.
        return std::unexpected(hresult_text(status == AsyncStatus::Canceled ? E_ABORT : error));
    }
    // For interface results, the pointer GetResults hands back carries its own reference, which
    // the caller now owns.
    T result{};
    if (hr = operation->GetResults(&result); FAILED(hr)) return std::unexpected(hresult_text(hr));
    return result;
}

// The text of an HSTRING, read through combase's own accessor.
std::string hstring_text(HSTRING value) {
    using RawBuffer = PCWSTR(WINAPI*)(HSTRING, UINT32*);
    // combase is loaded and the accessor looked up once. A failed lookup is cached too, so every
    // later call returns empty text.
    static const RawBuffer raw = [] {
        HMODULE combase = LoadLibraryW(L"combase.dll");
        return combase ? reinterpret_cast<RawBuffer>(reinterpret_cast<void*>(GetProcAddress(combase, "WindowsGetStringRawBuffer")))
                       : nullptr;
    }();
    if (!value || !raw) return {};
    UINT32 length = 0;
    const wchar_t* text = raw(value, &length);
    // The returned length bounds the view, so no terminator is needed.
    return wide_to_string(std::wstring_view(text, length));
}

class WindowsMediaSession final : public MediaSession {
public:
    // Adopts the reference GetAt handed out, without an AddRef; the destructor releases it once.
    explicit WindowsMediaSession(ISession* session) { session_ = session; }
    ~WindowsMediaSession() override {
        if (session_) session_->Release();
    }

    std::expected<std::string, std::string> source_id() override {
        HSTRING id = nullptr;
        const HRESULT hr = session_->get_SourceAppUserModelId(&id);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        std::string text = hstring_text(id);
        // The getter's HSTRING belongs to the caller, so it is freed here after its text has been
        // copied.
        WinRtRuntime::get().delete_string(id);
        return text;
    }

    std::expected<int, std::string> playback_status() override {
        ComRef<IPlaybackInfo> info;
        // A fresh playback snapshot is fetched on each call, not cached.
        HRESULT hr = session_->GetPlaybackInfo(info.put());
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        std::int32_t status = 0;
        if (hr = info->get_PlaybackStatus(&status); FAILED(hr)) return std::unexpected(hresult_text(hr));
        return status;
    }

    std::expected<bool, std::string> try_pause() override { return answer(&ISession::TryPauseAsync); }
    std::expected<bool, std::string> try_play() override { return answer(&ISession::TryPlayAsync); }

private:
    // Serves both pause and play. It starts the chosen async call through a member pointer and
    // waits up to kAsyncLimit. The reply is true when the app accepted the request.
    std::expected<bool, std::string> answer(HRESULT (STDMETHODCALLTYPE ISession::*call)(IAsyncOperation<boolean>**)) {
        ComRef<IAsyncOperation<boolean>> operation;
        const HRESULT hr = (session_->*call)(operation.put());
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        auto result = await_result(operation.get());
        if (!result) return std::unexpected(result.error());
        // The boolean is a byte, so any nonzero value counts as true.
        return *result != 0;
    }

    ISession* session_ = nullptr;
};

}  // namespace

std::expected<void, std::string> WindowsMediaSessions::with_sessions(const MediaSessionUse& use) {
    ComApartment apartment;
    ComRef<ISessionManagerStatics> statics;
    // The class's activation factory yields the statics interface that offers RequestAsync.
    HRESULT hr = WinRtRuntime::get().activation_factory(kSessionManagerClass, IID_ISessionManagerStatics,
                                                        statics.put_void());
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    ComRef<IAsyncOperation<ISessionManager*>> request;
    if (hr = statics->RequestAsync(request.put()); FAILED(hr)) return std::unexpected(hresult_text(hr));
    // Blocks the caller until the manager arrives or the 30-second limit passes.
    auto manager_result = await_result(request.get());
    if (!manager_result) return std::unexpected(manager_result.error());
    ComRef<ISessionManager> manager;
    *manager.put() = *manager_result;
    ComRef<IVectorView<ISession*>> list;
    if (hr = manager->GetSessions(list.put()); FAILED(hr)) return std::unexpected(hresult_text(hr));
    UINT32 size = 0;
    if (hr = list->get_Size(&size); FAILED(hr)) return std::unexpected(hresult_text(hr));
    // owned keeps each session alive until use returns. sessions is the plain view handed to use,
    // so its pointers must not outlive the call.
    std::vector<std::unique_ptr<WindowsMediaSession>> owned;
    std::vector<MediaSession*> sessions;
    for (UINT32 index = 0; index < size; ++index) {
        ISession* session = nullptr;
        // On a failure midway, the sessions already fetched are released by owned's destructor.
        if (hr = list->GetAt(index, &session); FAILED(hr)) return std::unexpected(hresult_text(hr));
        owned.push_back(std::make_unique<WindowsMediaSession>(session));
        sessions.push_back(owned.back().get());
    }
    // use runs while the apartment and every session object are still alive.
    return use(sessions);
}

void WindowsMediaKey::press_play_pause() {
    // One key-down and one key-up of the play/pause media key, sent as one batch. Zeroed fields
    // mean no scan code and no timestamp.
    INPUT inputs[2]{};
    for (INPUT& input : inputs) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_MEDIA_PLAY_PAUSE;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace veilmark
