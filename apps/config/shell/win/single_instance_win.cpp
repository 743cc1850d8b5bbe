/*
 * Keeps one settings program running per user and passes a later start's command line to it.
 * take_instance_mutex decides who runs by creating a named mutex for the user. A start that does
 * not get it encodes its HandOff and sends it by WM_COPYDATA to the message-only window of the
 * class below. InstanceWindow::create makes that window on the UI thread, and window_proc checks
 * and decodes each payload, then calls the stored callback. Its TRUE or FALSE reply tells the
 * sender whether the payload was taken or refused, so wait_for_instance_mutex can either stop or
 * keep polling.
 */
#include <windows.h>

#include "shell/win/single_instance.hpp"

#include <thread>

#include "veilmark/common/win/user_only_security.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

namespace {

// create registers windows under this name and find_instance_window looks them up by it, so both
// sides must use the same value.
constexpr wchar_t kInstanceWindowClass[] = L"VeilmarkConfigInstanceWindow";

}  // namespace

std::expected<std::optional<UniqueHandle>, std::string> take_instance_mutex() {
    // The mutex name carries the user's SID text, so each user gets one instance; when the SID
    // cannot be read, every such start shares the "unknown" name.
    std::wstring name = L"Local\\Veilmark_Config_" + current_user_sid_text().value_or(L"unknown");
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    // Read at once, because a successful call also reports ERROR_ALREADY_EXISTS when the mutex was
    // already there, and a later API call could overwrite the code.
    DWORD error = GetLastError();
    if (mutex == nullptr) {
        // An elevated instance's mutex refuses a non-elevated start: it runs.
        if (error == ERROR_ACCESS_DENIED) return std::optional<UniqueHandle>();
        return std::unexpected("无法创建单实例互斥体 (os error " + std::to_string(error) + ")");
    }
    // Wrapped before the existence check, so an opened handle to someone else's mutex is closed
    // again when the empty result is returned.
    UniqueHandle owned(mutex);
    if (error == ERROR_ALREADY_EXISTS) return std::optional<UniqueHandle>();
    return std::optional<UniqueHandle>(std::move(owned));
}

namespace {

// HWND_MESSAGE limits the search to message-only windows.
HWND find_instance_window() { return FindWindowExW(HWND_MESSAGE, nullptr, kInstanceWindowClass, nullptr); }

enum class Delivery { Taken, Refused, NoAnswer };

// `message` is not const because COPYDATASTRUCT::lpData is a non-const pointer into its buffer.
Delivery deliver_hand_off(HWND target, std::string& message) {
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    // Lets the receiving process bring its own window to the front after it takes the command
    // line.
    if (pid != 0) AllowSetForegroundWindow(pid);
    COPYDATASTRUCT data{};
    data.dwData = kHandOffMagic;
    data.cbData = static_cast<DWORD>(message.size());
    data.lpData = message.data();
    DWORD_PTR result = 0;
    // A hung or dead receiver, or a 5000 ms timeout, gives NoAnswer. Otherwise `result` is
    // window_proc's return value: TRUE means taken and FALSE means refused.
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result))
        return Delivery::NoAnswer;
    return result != FALSE ? Delivery::Taken : Delivery::Refused;
}

}  // namespace

InstanceWait wait_for_instance_mutex(std::chrono::milliseconds limit, const HandOff& hand_off) {
    auto message = encode_hand_off(hand_off);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // An error from take_instance_mutex is handled like a held mutex, and the loop keeps
        // waiting.
        auto taken = take_instance_mutex();
        if (taken && taken->has_value()) return InstanceWait{std::move(**taken), false};
        // When encoding failed, the start only waits for the mutex and never offers its arguments.
        if (message) {
            if (HWND target = find_instance_window();
                target != nullptr && deliver_hand_off(target, *message) == Delivery::Taken)
                return InstanceWait{std::nullopt, true};
        }
        // The deadline is checked after each attempt, so a zero limit still tries once. Each
        // delivery can block for up to 5 s, so the total wait can run past `limit`.
        if (std::chrono::steady_clock::now() >= deadline) return InstanceWait{};
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool hand_off_to_running_instance(const HandOff& hand_off) {
    auto message = encode_hand_off(hand_off);
    if (!message) {
        VEILMARK_LOG_WARN_AT(message.error());
        return false;
    }
    HWND target = nullptr;
    // Up to 50 lookups 100 ms apart, which is about 5 s, for an instance that holds the mutex but
    // has not yet created its window.
    for (int attempt = 0; attempt < 50 && target == nullptr; ++attempt) {
        target = find_instance_window();
        if (target == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (target == nullptr) {
        VEILMARK_LOG_WARN_AT("找不到正在运行的设置程序，命令行未能交接");
        return false;
    }
    switch (deliver_hand_off(target, *message)) {
        case Delivery::Taken: return true;
        case Delivery::Refused:
            log_info("正在运行的设置程序即将关闭，等它退出后再启动");
            return false;
        case Delivery::NoAnswer: VEILMARK_LOG_WARN_AT("设置程序未在 5 秒内接收命令行交接"); return false;
    }
    // Reached only if `deliver_hand_off` returns a value outside the three enumerators.
    return false;
}

std::expected<std::unique_ptr<InstanceWindow>, std::string> InstanceWindow::create(OnHandOff on_hand_off) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &InstanceWindow::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kInstanceWindowClass;
    // The result is ignored. A later create in the same process fails to register the class again,
    // but the class registered first is still used.
    RegisterClassExW(&window_class);
    std::unique_ptr<InstanceWindow> self(new InstanceWindow());
    self->on_hand_off_ = std::move(on_hand_off);
    self->window_ = CreateWindowExW(0, kInstanceWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), self.get());
    if (self->window_ == nullptr) return std::unexpected(std::string("无法创建单实例窗口"));
    // The payload is checked and only raises two page events, so a lower
    // integrity sender may deliver it to an elevated instance.
    ChangeWindowMessageFilterEx(self->window_, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    return self;
}

InstanceWindow::~InstanceWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
}

LRESULT CALLBACK InstanceWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages sent before WM_NCCREATE find no pointer stored, so they go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<InstanceWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr) {
        // A FALSE reply here makes the sender see Refused and wait for the mutex instead.
        if (self->refusing_) return FALSE;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // Rejects a size above kHandOffMaxBytes, or a non-zero size with no data, before any byte
        // is read.
        if (data == nullptr || data->cbData > kHandOffMaxBytes || (data->cbData != 0 && data->lpData == nullptr))
            return FALSE;
        auto hand_off = decode_hand_off(static_cast<std::uint32_t>(data->dwData),
                                        std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        if (!hand_off) {
            VEILMARK_LOG_WARN_AT("收到无效的命令行交接: " + hand_off.error());
            return FALSE;
        }
        log_info("另一次启动交来命令行，工作目录 " + hand_off->cwd);
        // Runs inside the sender's SendMessageTimeoutW, so the sender stays blocked until the
        // callback returns, and times out after 5 s.
        if (self->on_hand_off_) self->on_hand_off_(*hand_off);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace veilmark::config
