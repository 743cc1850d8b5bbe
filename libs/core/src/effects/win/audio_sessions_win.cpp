// The audio sessions of the default playback device (Core Audio).
#include "effects/win/audio_sessions_win.hpp"

#include <windows.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include "veilmark/core/platform/com_apartment.hpp"
#include "veilmark/core/platform/com_ref.hpp"
#include "veilmark/core/platform/winrt_runtime.hpp"

namespace veilmark {

namespace {

// Wraps one session for a single visit. The simple-volume interface is looked up lazily, and at
// most once.
class WindowsAudioSession final : public AudioSession {
public:
    WindowsAudioSession(ComRef<IAudioSessionControl2> control, std::uint32_t pid) : control_(std::move(control)), pid_(pid) {}

    std::uint32_t process_id() override { return pid_; }

    // Triggers the lazy lookup. A session without ISimpleAudioVolume reports false rather than
    // failing.
    bool has_volume() override { return volume() != nullptr; }

    std::optional<bool> muted() override {
        ISimpleAudioVolume* simple = volume();
        BOOL value = FALSE;
        // Empty when there is no volume interface or the read failed, so "unknown" stays distinct
        // from "unmuted".
        if (!simple || FAILED(simple->GetMute(&value))) return std::nullopt;
        return value != FALSE;
    }

    std::expected<void, std::string> set_muted(bool muted) override {
        ISimpleAudioVolume* simple = volume();
        // A missing volume interface is reported as the text of E_NOINTERFACE.
        if (!simple) return std::unexpected(hresult_text(E_NOINTERFACE));
        const HRESULT hr = simple->SetMute(muted ? TRUE : FALSE, nullptr);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        return {};
    }

    std::expected<int, std::string> state() override {
        AudioSessionState value = AudioSessionStateInactive;
        const HRESULT hr = control_->GetState(&value);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
        // The raw AudioSessionState value: inactive is 0, active is 1, and expired is 2.
        return static_cast<int>(value);
    }

private:
    ISimpleAudioVolume* volume() {
        // The attempt is remembered, so a failed query is not repeated on later calls; volume_
        // then stays empty.
        if (!volume_asked_) {
            volume_asked_ = true;
            control_.query(__uuidof(ISimpleAudioVolume), volume_);
        }
        return volume_.get();
    }

    ComRef<IAudioSessionControl2> control_;
    std::uint32_t pid_;
    bool volume_asked_ = false;
    ComRef<ISimpleAudioVolume> volume_;
};

}  // namespace

std::expected<void, std::string> WindowsAudioSessions::walk(const AudioSessionVisit& visit) {
    // Declared first, so each COM reference below is released before the apartment uninitialises.
    ComApartment apartment;
    auto fail = [](HRESULT hr) { return std::unexpected(hresult_text(hr)); };
    ComRef<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.put_void());
    if (FAILED(hr)) return fail(hr);
    ComRef<IMMDevice> device;
    // Only the default console render device is walked; sessions on other outputs are never seen.
    if (hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put()); FAILED(hr)) return fail(hr);
    ComRef<IAudioSessionManager2> manager;
    if (hr = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.put_void()); FAILED(hr)) {
        return fail(hr);
    }
    ComRef<IAudioSessionEnumerator> sessions;
    if (hr = manager->GetSessionEnumerator(sessions.put()); FAILED(hr)) return fail(hr);
    int count = 0;
    if (hr = sessions->GetCount(&count); FAILED(hr)) return fail(hr);
    for (int index = 0; index < count; ++index) {
        ComRef<IAudioSessionControl> control;
        // Any failure to fetch a session, or to read its pid, aborts the whole walk with that
        // HRESULT's text.
        if (hr = sessions->GetSession(index, control.put()); FAILED(hr)) return fail(hr);
        ComRef<IAudioSessionControl2> control2;
        // A session without IAudioSessionControl2 is skipped, since no pid can be read from it.
        if (FAILED(control.query(__uuidof(IAudioSessionControl2), control2))) continue;
        DWORD pid = 0;
        if (hr = control2->GetProcessId(&pid); FAILED(hr)) return fail(hr);
        if (pid == 0) continue;  // the system sounds
        // The session lives only for this iteration, so a visitor must not keep a reference to it
        // past the call.
        WindowsAudioSession session(std::move(control2), pid);
        // The visitor returns an error to abort, false to stop early without error, or true to go
        // on.
        auto go_on = visit(session);
        if (!go_on) return std::unexpected(go_on.error());
        if (!*go_on) break;
    }
    return {};
}

}  // namespace veilmark
