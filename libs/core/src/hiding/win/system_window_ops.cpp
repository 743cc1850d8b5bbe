// The desktop behind WindowOps.
#include <windows.h>

#include "veilmark/core/hiding/window_ops.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"

namespace veilmark {
namespace {

BOOL CALLBACK collect_owned(HWND window, LPARAM param) {
    auto& owned = *reinterpret_cast<std::vector<OwnedWindow>*>(param);
    // The owner first: most top-level windows have none, and each call is a
    // round trip to the window system.
    const HWND owner = GetWindow(window, GW_OWNER);
    if (owner && IsWindowVisible(window)) owned.push_back({window_handle_value(window), window_handle_value(owner)});
    return TRUE;
}

class SystemWindowOps final : public WindowOps {
public:
    bool exists(std::int64_t hwnd) override { return IsWindow(window_from_handle_value(hwnd)) != FALSE; }
    std::uint32_t process_id(std::int64_t hwnd) override {
        return window_process_id(window_from_handle_value(hwnd));
    }
    bool visible(std::int64_t hwnd) override { return IsWindowVisible(window_from_handle_value(hwnd)) != FALSE; }
    bool minimized(std::int64_t hwnd) override { return IsIconic(window_from_handle_value(hwnd)) != FALSE; }
    bool maximized(std::int64_t hwnd) override { return IsZoomed(window_from_handle_value(hwnd)) != FALSE; }
    // The system counts a window hung once its thread has taken no message
    // for 5 s and does not wait for one (a thread suspended in GetMessage
    // waits for one); asking sends the window nothing.
    bool answering(std::int64_t hwnd) override { return IsHungAppWindow(window_from_handle_value(hwnd)) == FALSE; }

    void show(std::int64_t hwnd, ShowCommand command) override {
        const HWND window = window_from_handle_value(hwnd);
        const int code = static_cast<int>(command);
        // ShowWindow on another thread's window waits for that thread, which
        // may be frozen or hung: such windows only get the command posted.
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
            ShowWindow(window, code);
        } else {
            ShowWindowAsync(window, code);
        }
    }

    std::vector<WindowInfo> enumerate() override { return enumerate_windows(); }
    std::int64_t foreground() override { return foreground_window_value(); }
    std::vector<OwnedWindow> owned_visible_windows() override {
        std::vector<OwnedWindow> owned;
        EnumWindows(collect_owned, reinterpret_cast<LPARAM>(&owned));
        return owned;
    }

    std::unordered_set<std::uint32_t> processes_showing_windows() override {
        return veilmark::processes_showing_windows();
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

    void pause(std::chrono::milliseconds duration) override {
        // Serve messages that other threads send to this one meanwhile: a
        // program acting on a posted command may send to the agent's windows
        // and wait for the answer.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(duration.count()), QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
};

}  // namespace

std::unique_ptr<WindowOps> make_system_window_ops() { return std::make_unique<SystemWindowOps>(); }

}  // namespace veilmark
