// Key capture on Windows: the hook thread with its message-only window and
// WH_KEYBOARD_LL hook, the forwarder thread, and the process-wide state the
// hook procedure reads.
#include <windows.h>

#include <atomic>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "commands/capture_diagnostics.hpp"
#include "commands/capture_event_queue.hpp"
#include "commands/capture_hook_state.hpp"
#include "commands/key_capture.hpp"
#include "commands/key_capture_keys.hpp"
#include "commands/key_capture_payload.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/platform/thread_name.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/texts/texts.hpp"

namespace veilmark::config {

// Owns one running capture: the message-only window whose closing ends the hook thread, that
// thread, and the forwarder thread that sends queued events to the page.
struct CaptureState::Active {
    HWND window = nullptr;
    std::thread hook_thread;
    std::thread forwarder;
};

namespace {

constexpr wchar_t kWindowClass[] = L"VeilmarkKeyCaptureWindow";
constexpr wchar_t kWindowTitle[] = L"Veilmark Key Capture";

// What the hook procedure reads; present only while a capture runs.
struct HookShared {
    // Guards state and sink between the hook procedure, which runs on the hook thread, and start
    // and stop, which run on other threads.
    std::mutex mutex;
    std::optional<CaptureHookState> state;
    std::shared_ptr<CaptureEventQueue> sink;
};

HookShared& hook_shared() {
    // Function-local static, built on first use and shared by every capture in the process.
    static HookShared shared;
    return shared;
}

// The process whose window in front means "ours", and the hook's counts.
std::atomic<std::uint32_t> g_capture_own_pid{0};
// Read for the diagnosis after a capture. calls counts each HC_ACTION event; passed counts those
// let through because no window of the own process was in front.
std::atomic<std::uint32_t> g_capture_hook_calls{0};
std::atomic<std::uint32_t> g_capture_hook_passed{0};

// Drops the hook's state and closes its queue, so the forwarder ends once
// it has sent what is left.
void clear_capture_hook_state() {
    // The queue is closed after the lock is released, so closing it never holds the mutex the hook
    // procedure takes.
    std::shared_ptr<CaptureEventQueue> sink;
    {
        HookShared& shared = hook_shared();
        std::lock_guard lock(shared.mutex);
        shared.state.reset();
        sink = std::move(shared.sink);
    }
    if (sink) sink->close();
}

std::uint32_t window_process(HWND window) {
    DWORD pid = 0;
    // A null window gives pid 0, which never matches, because start always stores a nonzero own
    // pid.
    if (window != nullptr) GetWindowThreadProcessId(window, &pid);
    return pid;
}

LRESULT CALLBACK key_capture_hook_proc(int code, WPARAM message, LPARAM data) {
    // Codes other than HC_ACTION must be passed on unprocessed.
    if (code != HC_ACTION) return CallNextHookEx(nullptr, code, message, data);
    g_capture_hook_calls.fetch_add(1, std::memory_order_relaxed);
    const std::uint32_t own = g_capture_own_pid.load(std::memory_order_relaxed);
    HWND front = GetForegroundWindow();
    // Keys are taken only while a window of the capturing process is in front. With another
    // program in front, or before start has set the pid, keys reach the system as usual.
    if (own == 0 || front == nullptr || window_process(front) != own) {
        g_capture_hook_passed.fetch_add(1, std::memory_order_relaxed);
        return CallNextHookEx(nullptr, code, message, data);
    }
    if (message != WM_KEYDOWN && message != WM_KEYUP && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP)
        return CallNextHookEx(nullptr, code, message, data);
    // WM_SYSKEYDOWN covers Alt combinations and F10, so they are recorded like any other key.
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const auto vk = static_cast<std::uint16_t>(key->vkCode & 0xFFFF);
    {
        HookShared& shared = hook_shared();
        std::lock_guard lock(shared.mutex);
        if (shared.state && shared.sink) {
            // Returning 1 swallows the key, so no other program sees it during the capture. The
            // event is queued under the lock, which keeps its order with respect to start and
            // stop.
            shared.sink->send(shared.state->on_key(vk, down));
            return 1;
        }
    }
    // The state is already cleared because the capture is ending, so the key passes through.
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK key_capture_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_CLOSE goes to DefWindowProcW, which destroys the window; WM_DESTROY then posts the quit
    // that ends the hook thread's message loop.
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Unhooks when it goes out of scope, so every return path of the hook thread removes the hook, and
// removes it on the thread that installed it.
class KeyboardHook {
public:
    explicit KeyboardHook(HHOOK hook) : hook_(hook) {}
    ~KeyboardHook() {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    }
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;
    explicit operator bool() const { return hook_ != nullptr; }

private:
    HHOOK hook_;
};

// The hook thread: reports its window (null when it could not set up) and
// runs until the window is closed.
void key_capture_thread(std::promise<HWND> ready) {
    name_current_thread("veilmark-key-capture");
    // Above-normal priority, because the system skips a low-level hook that answers too late, and
    // the key would then reach other programs.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    HMODULE module = GetModuleHandleW(nullptr);
    if (module == nullptr) {
        VEILMARK_LOG_ERROR_AT("创建键盘录制窗口失败，录制将无法独占键盘: " + last_os_error().text());
        ready.set_value(nullptr);
        return;
    }
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &key_capture_wnd_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = kWindowClass;
    RegisterClassW(&window_class);  // fails harmlessly when an earlier capture registered it
    // HWND_MESSAGE makes a message-only window. It is never shown and only gives the thread a
    // target for WM_CLOSE.
    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, HWND_MESSAGE,
                                  nullptr, module, nullptr);
    if (window == nullptr) {
        VEILMARK_LOG_ERROR_AT("创建键盘录制窗口失败，录制将无法独占键盘: " + last_os_error().text());
        ready.set_value(nullptr);
        return;
    }
    // A global low-level hook (thread id 0). Its procedure is called on this thread, which is why
    // the loop below must keep pumping messages.
    KeyboardHook hook(SetWindowsHookExW(WH_KEYBOARD_LL, &key_capture_hook_proc, module, 0));
    if (!hook) {
        log_write(LogLevel::Error, "安装键盘录制钩子失败，录制将无法独占键盘");
        DestroyWindow(window);
        ready.set_value(nullptr);
        return;
    }
    // The window is reported only after the hook is in place, so start returns only once keys are
    // already being caught.
    ready.set_value(window);
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop, and the hook's
    // destructor removes the hook.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Ends one capture: closes its window, waits for the hook thread, drops the
// hook's state and waits for the forwarder to send what was left.
void stop_key_capture_thread(CaptureState::Active& capture) {
    // Posted rather than sent: the window belongs to the hook thread, which handles the message in
    // its own loop.
    PostMessageW(capture.window, WM_CLOSE, 0, 0);
    if (capture.hook_thread.joinable()) capture.hook_thread.join();
    // Cleared only after the join, when no hook call can still be running. Closing the queue lets
    // the forwarder drain it and end, so the join below returns.
    clear_capture_hook_state();
    if (capture.forwarder.joinable()) capture.forwarder.join();
}

std::string not_exclusive_text() { return std::string(i18n_text(text_id::keyboard_not_exclusive)); }

}  // namespace

CaptureState::CaptureState() = default;

CaptureState::~CaptureState() { stop(); }

std::expected<void, std::string> CaptureState::start(std::uint32_t window_pid, CaptureEmit emit) {
    std::lock_guard lock(mutex_);
    // A second start while a capture runs succeeds and does nothing, so the first capture's emit
    // stays in use.
    if (active_) return {};

    auto queue = std::make_shared<CaptureEventQueue>();
    // Closes the queue so that nothing is left waiting on it. Each caller clears the hook state
    // before calling fail.
    auto fail = [&queue]() -> std::expected<void, std::string> {
        log_write(LogLevel::Error, "安装键盘录制钩子失败，录制无法独占键盘");
        queue->close();
        return std::unexpected(not_exclusive_text());
    };

    // A pid of 0 names no window process, so this process's own windows count as ours.
    g_capture_own_pid.store(window_pid != 0 ? window_pid : GetCurrentProcessId());
    g_capture_hook_calls.store(0);
    g_capture_hook_passed.store(0);
    // Modifiers already held at start are read now, so the hook state knows them from its very
    // first event.
    const std::uint16_t bits = initial_modifier_bits([](std::uint16_t vk) { return GetAsyncKeyState(vk) < 0; });
    {
        HookShared& shared = hook_shared();
        std::lock_guard hook_lock(shared.mutex);
        // Set before the hook thread exists, so the hook's first call already finds a state and a
        // sink.
        shared.state.emplace(bits);
        shared.sink = queue;
    }

    auto capture = std::make_unique<Active>();
    std::promise<HWND> ready;
    std::future<HWND> window = ready.get_future();
    try {
        capture->hook_thread = std::thread(&key_capture_thread, std::move(ready));
    } catch (const std::system_error& error) {
        VEILMARK_LOG_ERROR_AT(std::string("创建键盘录制线程失败，录制将无法独占键盘: ") + error.what());
        clear_capture_hook_state();
        return fail();
    }
    // Blocks until the hook thread reports. A null window means that thread has already returned,
    // so the join below does not wait.
    capture->window = window.get();
    if (capture->window == nullptr) {
        capture->hook_thread.join();
        clear_capture_hook_state();
        return fail();
    }
    try {
        // The forwarder owns emit and a reference to the queue; it runs until the queue is closed
        // and emptied.
        capture->forwarder = std::thread([queue, emit = std::move(emit)] {
            run_capture_forwarder(*queue, [&emit](const json::Value& payload) {
                if (emit) emit("key-capture", payload);
            });
        });
    } catch (const std::system_error&) {
        // The keyboard is still held; the page just gets no events.
    }
    active_ = std::move(capture);
    return {};
}

// Stops the capture first so the counts are final, then logs a diagnosis built from them and from
// the process whose window is in front now. Returns false when no capture ran.
bool CaptureState::log_capture_diagnostics() {
    {
        std::lock_guard lock(mutex_);
        if (!active_) return false;
        stop_key_capture_thread(*active_);
        active_.reset();
    }
    const std::uint32_t calls = g_capture_hook_calls.load();
    const std::uint32_t passed = g_capture_hook_passed.load();
    log_capture_diagnosis(capture_diagnosis(calls, passed, window_process(GetForegroundWindow())));
    return true;
}

void CaptureState::stop() {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    stop_key_capture_thread(*active_);
    active_.reset();
}

}  // namespace veilmark::config
