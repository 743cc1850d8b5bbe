// The input-hook thread "veilmark-input-hooks": low-level keyboard and mouse
// hooks on a thread of their own, installed and removed on request through
// its message-only window. The hook callbacks match events against the
// published tables (input_tables.hpp) and post what fires to the agent
// window: WM_AGENT_KEY_BINDING with the action id, WM_AGENT_MOUSE_TRIGGER
// with 1 for a screen corner and 0 for a mouse button. Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "veilmark/core/input/input_tables.hpp"
#include "veilmark/core/input/mouse_matching.hpp"

namespace veilmark {

enum class HookKind : WPARAM { Mouse = 0, Keyboard = 1 };

// The window that installed hooks post to. Set by the agent's start-up
// before it starts the thread; cleared by InputHookThread::stop.
void set_hook_agent_window(HWND window);
HWND hook_agent_window();

// Which modifier keys are down now (GetAsyncKeyState of the eight
// side-specific modifier keys), as tracked-key bits.
std::uint32_t modifier_snapshot();

// The monitor rectangle nearest to the point, or none.
std::optional<ScreenRect> monitor_rect_at(ScreenPoint point);

class InputHookThread {
public:
    InputHookThread(InputHookThread&&) noexcept;
    InputHookThread& operator=(InputHookThread&&) noexcept;
    ~InputHookThread();

    // Starts the thread and waits, without a time limit, for its window.
    // Failures are logged; none then, and the agent runs without hooks.
    static std::optional<InputHookThread> start();

    HWND window() const { return window_; }

    // A synchronous install or remove request; whether the hook is
    // installed afterwards.
    bool request(HookKind kind, bool install) const;

    // Closes the hook window, waits for the thread to end (no time limit),
    // logs when it ended by a crash, and clears the agent window the hooks
    // post to. Safe to call twice.
    void stop();

private:
    struct Shared;
    InputHookThread(std::thread thread, HWND window, std::shared_ptr<Shared> shared);

    std::thread thread_;
    HWND window_ = nullptr;
    std::shared_ptr<Shared> shared_;
};

// The requests as the agent makes them: false without a hook thread.
bool request_keyboard_hook(const InputHookThread* thread, bool install);
bool request_mouse_hook(const InputHookThread* thread, bool install);

// The hook procedures themselves, for measuring their cost.
LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam);

}  // namespace veilmark
