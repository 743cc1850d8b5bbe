// The input-hook thread and its hook procedures. The procedures only read
// the published tables, update a few counters and post messages: Windows
// removes a low-level hook that answers slowly.
#include "veilmark/core/input/input_hooks.hpp"

#include <exception>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "veilmark/common/os_error.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/dpi_awareness.hpp"
#include "veilmark/core/platform/thread_name.hpp"
#include "veilmark/core/shell/agent_ids.hpp"

namespace veilmark {
namespace {

constexpr wchar_t kWindowClass[] = L"VeilmarkInputHookWindow";
constexpr wchar_t kWindowTitle[] = L"Veilmark Input Hooks";
constexpr char kThreadName[] = "veilmark-input-hooks";

// The window that hook messages go to. The two targets below copy it when their hook is installed
// and are cleared when it is removed, so nothing is posted while a hook is absent.
std::atomic<HWND> g_agent_window{nullptr};
std::atomic<HWND> g_keyboard_target{nullptr};
std::atomic<HWND> g_mouse_target{nullptr};

// The hooks of the hook thread; whatever is still installed when the thread
// ends, by any road, is removed with it.
struct ThreadHooks {
    HHOOK keyboard = nullptr;
    HHOOK mouse = nullptr;

    ~ThreadHooks() {
        remove_keyboard();
        remove_mouse();
    }

    bool install_keyboard() {
        if (keyboard) return true;
        // The target is stored before hooking, so the first event already has a window to post to;
        // a failed install clears it again.
        g_keyboard_target.store(g_agent_window.load());
        keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, GetModuleHandleW(nullptr), 0);
        if (!keyboard) {
            g_keyboard_target.store(nullptr);
            return false;
        }
        // The tables are seeded with the modifiers already held, because keys pressed before the
        // hook existed were never seen.
        input_tables().keyboard_hook_installed(modifier_snapshot());
        return true;
    }
    void remove_keyboard() {
        if (!keyboard) return;
        UnhookWindowsHookEx(keyboard);
        keyboard = nullptr;
        input_tables().keyboard_hook_removed();
        g_keyboard_target.store(nullptr);
    }
    bool install_mouse() {
        if (mouse) return true;
        g_mouse_target.store(g_agent_window.load());
        // The mouse tables are told before hooking, while the keyboard tables are told only after
        // a successful install.
        input_tables().mouse_hook_installed();
        mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, GetModuleHandleW(nullptr), 0);
        if (!mouse) {
            g_mouse_target.store(nullptr);
            return false;
        }
        return true;
    }
    void remove_mouse() {
        if (!mouse) return;
        UnhookWindowsHookEx(mouse);
        mouse = nullptr;
        g_mouse_target.store(nullptr);
    }
};

LRESULT CALLBACK hook_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The ThreadHooks pointer is set by run_input_hooks after the window exists and cleared before
    // the window is destroyed; control messages that arrive without it answer 0.
    auto* hooks = reinterpret_cast<ThreadHooks*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_HOOKS_CONTROL) {
        if (!hooks) return 0;
        // lparam 1 means install. The result, 1 or 0, goes back to the SendMessageW caller, so
        // hooks are always installed on this thread, whose message loop low-level hooks rely on.
        const bool install = lparam == 1;
        switch (static_cast<HookKind>(wparam)) {
            case HookKind::Keyboard:
                if (install) return hooks->install_keyboard() ? 1 : 0;
                hooks->remove_keyboard();
                return 0;
            case HookKind::Mouse:
                if (install) return hooks->install_mouse() ? 1 : 0;
                hooks->remove_mouse();
                return 0;
        }
        return 0;
    }
    // WM_CLOSE from stop reaches DefWindowProcW, which destroys the window; this handler then
    // removes both hooks, and the quit message ends the loop in run_input_hooks.
    if (message == WM_DESTROY) {
        if (hooks) {
            hooks->remove_keyboard();
            hooks->remove_mouse();
        }
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void post_if_set(const std::atomic<HWND>& target, UINT message, WPARAM wparam) {
    // Posting rather than sending keeps the hook procedure from waiting on the target window.
    if (HWND window = target.load(std::memory_order_relaxed)) PostMessageW(window, message, wparam, 0);
}

// Only button-down messages map to a slot; ups, the wheel and unknown extra buttons pass through
// untouched.
std::optional<MouseSlot> slot_of_message(WPARAM message, const MSLLHOOKSTRUCT& info) {
    switch (message) {
        case WM_LBUTTONDOWN: return MouseSlot::Left;
        case WM_MBUTTONDOWN: return MouseSlot::Middle;
        case WM_RBUTTONDOWN: return MouseSlot::Right;
        case WM_XBUTTONDOWN:
            switch (HIWORD(info.mouseData)) {
                case XBUTTON1: return MouseSlot::Side1;
                case XBUTTON2: return MouseSlot::Side2;
                default: return std::nullopt;
            }
        default: return std::nullopt;
    }
}

}  // namespace

// Shared by the owner and the thread's lambda, so the crash flag outlives whichever of them ends
// first.
struct InputHookThread::Shared {
    std::atomic<bool> crashed{false};
};

void set_hook_agent_window(HWND window) { g_agent_window.store(window); }
HWND hook_agent_window() { return g_agent_window.load(); }

std::uint32_t modifier_snapshot() {
    struct KeyBit {
        int vk;
        std::uint32_t bit;
    };
    static constexpr KeyBit kKeys[] = {
        {VK_LCONTROL, tracked_key::left_ctrl}, {VK_RCONTROL, tracked_key::right_ctrl},
        {VK_LMENU, tracked_key::left_alt},     {VK_RMENU, tracked_key::right_alt},
        {VK_LSHIFT, tracked_key::left_shift},  {VK_RSHIFT, tracked_key::right_shift},
        {VK_LWIN, tracked_key::left_win},      {VK_RWIN, tracked_key::right_win},
    };
    std::uint32_t bits = 0;
    for (const KeyBit& key : kKeys) {
        // GetAsyncKeyState sets the high bit, which makes the short negative, while the key is
        // down; only the sided keys are read.
        if (GetAsyncKeyState(key.vk) < 0) bits |= key.bit;
    }
    return bits;
}

std::optional<ScreenRect> monitor_rect_at(ScreenPoint point) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // A point between monitors falls to the nearest one; rcMonitor is the whole monitor, taskbar
    // included.
    HMONITOR monitor = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
    if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return ScreenRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
}

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
    // Only HC_ACTION events are processed; every other code goes straight to the next hook.
    if (code == HC_ACTION) {
        const auto& info = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        KeyTransition transition = KeyTransition::Other;
        if (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) transition = KeyTransition::Down;
        if (wparam == WM_KEYUP || wparam == WM_SYSKEYUP) transition = KeyTransition::Up;
        // The injected flag goes to the tables along with modifier_snapshot itself, not its
        // result, so the tables can call it.
        const KeyVerdict verdict =
            input_tables().on_key_event(info.vkCode, transition, (info.flags & LLKHF_INJECTED) != 0, modifier_snapshot);
        // The id of the fired binding travels in wparam.
        if (verdict.fired_id != 0) post_if_set(g_keyboard_target, WM_AGENT_KEY_BINDING, verdict.fired_id);
        // Returning nonzero keeps the key from the rest of the hook chain and from the focused
        // program.
        if (verdict.swallow) return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        const auto& info = *reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
        if (wparam == WM_MOUSEMOVE) {
            // Moves are checked only when some corner is enabled, which keeps the common path
            // short.
            if ((input_tables().corner_bits() & corner_bit::any_corner) != 0 &&
                input_tables().on_mouse_move({info.pt.x, info.pt.y}, GetTickCount64(), monitor_rect_at)) {
                // wparam 1 marks a corner trigger and 0 a button trigger; mouse events are never
                // swallowed.
                post_if_set(g_mouse_target, WM_AGENT_MOUSE_TRIGGER, 1);
            }
        } else if (const auto slot = slot_of_message(wparam, info)) {
            if (input_tables().on_mouse_button(*slot, GetTickCount64(), modifier_snapshot)) {
                post_if_set(g_mouse_target, WM_AGENT_MOUSE_TRIGGER, 0);
            }
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

namespace {

void run_input_hooks(std::promise<HWND>& ready);

}  // namespace

InputHookThread::InputHookThread(std::thread thread, HWND window, std::shared_ptr<Shared> shared)
    : thread_(std::move(thread)), window_(window), shared_(std::move(shared)) {}

// The moved-from object keeps no window, and its thread is no longer joinable, so its stop does
// nothing.
InputHookThread::InputHookThread(InputHookThread&& other) noexcept
    : thread_(std::move(other.thread_)), window_(std::exchange(other.window_, nullptr)),
      shared_(std::move(other.shared_)) {}

InputHookThread& InputHookThread::operator=(InputHookThread&& other) noexcept {
    if (this != &other) {
        // Any thread this object already owns is stopped and joined before the new one is taken.
        stop();
        thread_ = std::move(other.thread_);
        window_ = std::exchange(other.window_, nullptr);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

InputHookThread::~InputHookThread() { stop(); }

std::optional<InputHookThread> InputHookThread::start() {
    auto shared = std::make_shared<Shared>();
    // The promise lives in a shared_ptr so that the thread's copy keeps it valid after start
    // returns.
    auto ready = std::make_shared<std::promise<HWND>>();
    std::future<HWND> report = ready->get_future();
    std::thread thread;
    try {
        thread = std::thread([ready, shared] {
            try {
                run_input_hooks(*ready);
            } catch (...) {
                shared->crashed.store(true);
                try {
                    ready->set_value(nullptr);
                } catch (const std::future_error&) {
                }
            }
        });
    } catch (const std::system_error& error) {
        VEILMARK_LOG_ERROR_AT(std::string("创建输入钩子线程失败，鼠标绑定与「不传递」热键将不可用: ") + error.what());
        return std::nullopt;
    }
    // Blocks until the thread reports its window or null.
    HWND window = report.get();
    if (!window) {
        // A null report means the thread is ending, so the join returns.
        thread.join();
        VEILMARK_LOG_ERROR_AT("输入钩子线程未能就绪（失败原因见前一条记录），本次运行鼠标按键触发、四角触发与「不传递」热键均不可用");
        return std::nullopt;
    }
    return InputHookThread(std::move(thread), window, std::move(shared));
}

bool InputHookThread::request(HookKind kind, bool install) const {
    if (!window_) return false;
    // SendMessageW blocks until the hook thread has handled the request, and returns its 1 or 0.
    return SendMessageW(window_, WM_HOOKS_CONTROL, static_cast<WPARAM>(kind), install ? 1 : 0) != 0;
}

void InputHookThread::stop() {
    if (!thread_.joinable()) return;
    // Closing the window ends the message loop, so the join returns once the hooks are removed.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    if (shared_ && shared_->crashed.load()) log_warn("输入钩子线程异常退出");
    // The global agent window is cleared, so a hook installed later has no target until the window
    // is set again.
    set_hook_agent_window(nullptr);
    window_ = nullptr;
    shared_.reset();
}

bool request_keyboard_hook(const InputHookThread* thread, bool install) {
    return thread != nullptr && thread->request(HookKind::Keyboard, install);
}

bool request_mouse_hook(const InputHookThread* thread, bool install) {
    return thread != nullptr && thread->request(HookKind::Mouse, install);
}

namespace {

void run_input_hooks(std::promise<HWND>& ready) {
    name_current_thread(kThreadName);
    // The mouse hook's points and the monitor rectangles it compares them
    // with must both be physical pixels, on scaled displays as well.
    make_thread_per_monitor_dpi_aware();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);

    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = hook_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    // The result is not checked; a failed registration shows up only as a failed CreateWindowExW
    // below when no such class exists.
    RegisterClassExW(&window_class);

    // HWND_MESSAGE makes a message-only window, which is never shown and only receives control
    // messages.
    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        VEILMARK_LOG_ERROR_AT("创建输入钩子窗口失败，鼠标绑定与「不传递」热键将不可用: " + last_os_error().message);
        // start waits on this promise, so every early return must set it.
        ready.set_value(nullptr);
        return;
    }
    // The hooks live on this thread's stack, and their destructor removes whatever is still
    // installed on every way out.
    ThreadHooks hooks;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&hooks));
    // The pointer is stored before the window is reported, so the first control message finds the
    // hooks.
    ready.set_value(window);

    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // When the loop ends without WM_DESTROY, the pointer is cleared first so the destroy handler
    // skips the hooks; the ThreadHooks destructor removes them next.
    if (IsWindow(window)) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }
}

}  // namespace
}  // namespace veilmark
