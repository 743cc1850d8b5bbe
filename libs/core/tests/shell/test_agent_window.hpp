// A stand-in for the agent window in the shell's Windows tests: a hidden
// top-level window that records the messages the tray icon, the floating
// button and their menus send it, and runs the tray handlers the way the
// agent's window procedure does.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/tray_icon.hpp"

namespace veilmark::testing {

// One message as the window procedure received it.
struct RecordedMessage {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

class TestAgentWindow {
public:
    // RegisterClassW fails for a class that is already registered and its result is ignored, so a
    // later instance still creates its window; the window has no style and no size and is never
    // shown.
    TestAgentWindow() {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &TestAgentWindow::procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VeilmarkShellTestAgentWindow";
        RegisterClassW(&window_class);
        window_ = CreateWindowExW(0, window_class.lpszClassName, L"Veilmark", 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // The pointer is stored only after creation, so messages sent during CreateWindowExW find
        // no self and go to DefWindowProcW.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestAgentWindow() {
        // The tray icon is dropped first, while the window it was created for still exists.
        tray.reset();
        if (window_) DestroyWindow(window_);
    }
    TestAgentWindow(const TestAgentWindow&) = delete;
    TestAgentWindow& operator=(const TestAgentWindow&) = delete;

    HWND window() const { return window_; }

    // Dispatches this thread's messages for the given time.
    void pump_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            pump_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Dispatches until the condition holds or the time is up; whether it holds.
    bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pump_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // With a wparam only messages carrying that exact value count, e.g. count(WM_AGENT_FLOAT,
    // kFloatToggle).
    std::size_t count(UINT message, std::optional<WPARAM> wparam = std::nullopt) const {
        std::size_t n = 0;
        for (const RecordedMessage& m : messages)
            if (m.message == message && (!wparam || m.wparam == *wparam)) ++n;
        return n;
    }

    // Taskbar-created notices, every timer, commands, IPC requests and float messages, in arrival
    // order.
    std::vector<RecordedMessage> messages;
    std::vector<std::string> actions;  // tray actions run
    std::vector<UINT> tray_mouse;      // mouse messages of the icon's callbacks
    std::unique_ptr<TrayIcon> tray;
    TrayClickState clicks_state;
    // The action names the tray handlers pass to run, which then land in actions.
    TrayClicks clicks{"toggle", "settings", "menu"};

private:
    // A null window filter takes every message of this thread, so windows such as the floating
    // button are pumped too.
    static void pump_once() {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<TestAgentWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Message 0 is passed on unrecorded, so a zero from taskbar_created_message() can never
        // match.
        if (!self || message == 0) return DefWindowProcW(window, message, wparam, lparam);
        const auto run = [self](std::string_view action) { self->actions.emplace_back(action); };
        // Checked before the switch because a registered message id is no constant for a case
        // label.
        if (message == taskbar_created_message()) {
            self->messages.push_back({message, wparam, lparam});
            on_taskbar_created(self->tray.get());
            return 0;
        }
        switch (message) {
            case WM_AGENT_TRAY:
                // The icon's callback carries its mouse message in lparam.
                self->tray_mouse.push_back(static_cast<UINT>(lparam));
                on_tray_callback(window, self->clicks_state, static_cast<std::uint32_t>(lparam), self->clicks, run);
                return 0;
            case WM_TIMER:
                // Every timer is recorded whatever its id; only the two tray timers are handed on.
                self->messages.push_back({message, wparam, lparam});
                if (wparam == TIMER_TRAY_RETRY) on_tray_retry_timer(window, self->tray.get());
                if (wparam == TIMER_TRAY_CLICK) on_tray_click_timer(window, self->clicks_state, self->clicks, run);
                return 0;
            case WM_COMMAND:
            case WM_AGENT_IPC_REQUEST:
            case WM_AGENT_FLOAT:
                self->messages.push_back({message, wparam, lparam});
                return 0;
            default:
                return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    HWND window_ = nullptr;
};

// Synthetic input, as a user would give it.
inline void send_mouse(DWORD flags, int x = 0, int y = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    if (flags & MOUSEEVENTF_ABSOLUTE) {
        // Absolute input is normalised to 0..65535 across the primary screen: on a 1024-pixel-wide
        // screen x = 1023 gives 1023 * 65535 / 1023 = 65535.
        input.mi.dx = static_cast<LONG>(x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
        input.mi.dy = static_cast<LONG>(y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
    }
    SendInput(1, &input, sizeof(input));
}

inline void move_mouse_to(int x, int y) { send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y); }

inline void send_key(WORD key) {
    INPUT inputs[2]{};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = key;
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // Key down and key up go in one SendInput call, so no other input lands between them.
    SendInput(2, inputs, sizeof(INPUT));
}

}  // namespace veilmark::testing
