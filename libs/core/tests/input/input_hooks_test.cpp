// The input hooks and hotkeys on the real system (under Wine on the shared
// desktop): a registered hotkey delivers its action, a hotkey that another
// process holds is notified once across reloads, the mouse hook sees
// synthetic mouse input (clicks, a flick into a corner but not a slow
// drift), injected keys only move the tracked modifiers, and real keyboard
// input (X events from xdotool) fires a keyboard-hook binding.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "veilmark/common/os_error.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/input/input_hooks.hpp"
#include "veilmark/core/input/system_hotkey_port.hpp"
#include "veilmark/core/input/trigger_application.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Received {
    UINT message;
    WPARAM wparam;
};

std::vector<Received> g_received;

LRESULT CALLBACK recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_HOTKEY || message == WM_AGENT_MOUSE_TRIGGER || message == WM_AGENT_KEY_BINDING ||
        message == WM_KEYDOWN) {
        g_received.push_back({message, wparam});
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Dispatches this thread's messages until the condition holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 20)),
                                  QS_ALLINPUT);
    }
}

void pump_for(std::chrono::milliseconds span) { pump_until([] { return false; }, span); }

std::size_t count_received(UINT message, WPARAM wparam) {
    std::size_t n = 0;
    for (const Received& r : g_received) n += r.message == message && r.wparam == wparam;
    return n;
}

void send_key(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(input));
}

void move_pointer(int x, int y) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>((x * 65535LL + width / 2) / (width - 1));
    input.mi.dy = static_cast<LONG>((y * 65535LL + height / 2) / (height - 1));
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}

void middle_click() {
    INPUT inputs[2]{};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_MIDDLEDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_MIDDLEUP;
    SendInput(2, inputs, sizeof(INPUT));
}

class InputHooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = recording_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"VeilmarkInputTestAgent";
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassExW(&window_class);
    }

    void SetUp() override {
        agent_ = CreateWindowExW(0, L"VeilmarkInputTestAgent", L"agent", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(agent_, nullptr);
        set_hook_agent_window(agent_);
        hooks_ = InputHookThread::start();
        ASSERT_TRUE(hooks_.has_value());
        auto [notifier, receiver] = make_toast_queue();
        notifier_ = std::move(notifier);
        receiver_.emplace(std::move(receiver));
        g_received.clear();
        config_.close_hotkey.clear();
    }

    void TearDown() override {
        SystemHotkeyPort port(agent_, hooks_ ? &*hooks_ : nullptr);
        unregister_hotkeys(port);
        hooks_.reset();
        EXPECT_EQ(hook_agent_window(), nullptr) << "stopping the thread clears the target";
        input_tables().publish_corner_bits(0);
        input_tables().publish_mouse_settings({});
        DestroyWindow(agent_);
    }

    void arm(const Hotkey& hotkey) {
        SystemHotkeyPort port(agent_, &*hooks_);
        register_hotkey_rows(hotkey, reported_, port, notifier_);
    }

    std::size_t toast_count() {
        std::size_t n = 0;
        while (receiver_->try_receive()) ++n;
        return n;
    }

    HWND agent_ = nullptr;
    std::optional<InputHookThread> hooks_;
    Hotkey config_;
    std::vector<TakenHotkey> reported_;
    Notifier notifier_;
    std::optional<ToastReceiver> receiver_;
};

TEST_F(InputHooksTest, RegisteredHotkeyDeliversItsAction) {
    config_.hide_hotkey = "Ctrl+Alt+F7";
    arm(config_);
    send_key(VK_LCONTROL, false);
    send_key(VK_LMENU, false);
    send_key(VK_F7, false);
    send_key(VK_F7, true);
    send_key(VK_LMENU, true);
    send_key(VK_LCONTROL, true);
    EXPECT_TRUE(pump_until([] { return count_received(WM_HOTKEY, 1) == 1; }, 10s));
    pump_for(200ms);
    EXPECT_EQ(count_received(WM_HOTKEY, 1), 1u);
}

TEST_F(InputHooksTest, HotkeyHeldByAnotherProcessIsNotifiedOnceAcrossReloads) {
    const std::wstring ready_name = testing::unique_wname(L"hotkey-ready");
    const std::wstring quit_name = testing::unique_wname(L"hotkey-quit");
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
    std::wstring command = L"\"" + testing::program_path("hotkey_holder_helper").wstring() + L"\" 6 0x77 " +
                           ready_name + L" " + quit_name;  // Ctrl+Shift+F8
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    HANDLE waits[] = {ready, process.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "the helper holds the hotkey";

    config_.hide_hotkey.clear();
    config_.close_hotkey = "Ctrl+Shift+F8";
    const std::string warning = "关闭热键注册失败，已被其他程序占用，该热键不生效: Ctrl+Shift+F8";
    testing::LogCapture& log = testing::LogCapture::instance();
    const std::size_t warned = log.count(warning);
    SystemHotkeyPort port(agent_, &*hooks_);
    for (int reload = 0; reload < 3; ++reload) {
        unregister_hotkeys(port);
        arm(config_);
    }
    EXPECT_EQ(log.count(warning), warned + 3);
    EXPECT_EQ(toast_count(), 1u);

    SetEvent(quit);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(ready);
    CloseHandle(quit);

    // Free now: registered, nothing remembered, no notice.
    unregister_hotkeys(port);
    arm(config_);
    EXPECT_TRUE(reported_.empty());
    EXPECT_EQ(toast_count(), 0u);
}

// RegisterHotKey may fail without setting a last error: the code is then
// E_FAIL, read as an HRESULT of its own (not as the Windows error in its low
// bits), and the hotkey gets the plain failure warning with that message,
// not the "taken" one.
TEST(HotkeyErrors, AFailureWithoutAnErrorCodeIsReportedAsEFail) {
    const auto e_fail = static_cast<std::uint32_t>(E_FAIL);
    const std::string message = hotkey_error_message(e_fail);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message, os_error(e_fail).message);
    EXPECT_NE(message, os_error(HRESULT_CODE(E_FAIL)).message);
    EXPECT_EQ(hotkey_error_message(kHotkeyTakenCode), os_error(ERROR_HOTKEY_ALREADY_REGISTERED).message);
    EXPECT_EQ(hotkey_error_text("隐藏", "Ctrl+Q", e_fail, message), "隐藏热键注册失败，该热键不生效: Ctrl+Q — " + message);
}

TEST_F(InputHooksTest, MouseHookCountsSyntheticClicks) {
    MouseSettings settings;
    settings.slots[static_cast<std::size_t>(MouseSlot::Middle)] = {true, 2, 0, 0, 0};
    settings.multi_click_ms = 5000;  // generous: timing under load is loose
    input_tables().publish_mouse_settings(settings);
    ASSERT_TRUE(hooks_->request(HookKind::Mouse, true));
    EXPECT_TRUE(hooks_->request(HookKind::Mouse, true)) << "a second install changes nothing";
    move_pointer(640, 512);
    middle_click();
    pump_for(100ms);
    EXPECT_EQ(count_received(WM_AGENT_MOUSE_TRIGGER, 0), 0u);
    middle_click();
    EXPECT_TRUE(pump_until([] { return count_received(WM_AGENT_MOUSE_TRIGGER, 0) == 1; }, 10s));

    // Removed: clicks reach nobody.
    EXPECT_FALSE(hooks_->request(HookKind::Mouse, false));
    middle_click();
    middle_click();
    pump_for(300ms);
    EXPECT_EQ(count_received(WM_AGENT_MOUSE_TRIGGER, 0), 1u);
}

TEST_F(InputHooksTest, FlickIntoACornerTriggersAndASlowDriftDoesNot) {
    input_tables().publish_corner_bits(corner_bit::top_left | corner_bit::fast_only);
    ASSERT_TRUE(hooks_->request(HookKind::Mouse, true));

    // A slow drift into the corner: about 0.1 px/ms.
    for (int step = 40; step >= 0; step -= 2) {
        move_pointer(step, step);
        pump_for(25ms);
    }
    pump_for(300ms);
    EXPECT_EQ(count_received(WM_AGENT_MOUSE_TRIGGER, 1), 0u);

    // A flick from the middle of the screen; tried again (after the
    // cool-down) when a busy machine stretched the two moves too far apart.
    bool fired = false;
    for (int attempt = 0; attempt < 5 && !fired; ++attempt) {
        pump_for(1100ms);
        move_pointer(500, 400);
        Sleep(15);
        move_pointer(2, 2);
        fired = pump_until([] { return count_received(WM_AGENT_MOUSE_TRIGGER, 1) > 0; }, 1000ms);
    }
    EXPECT_TRUE(fired);
    move_pointer(640, 512);
}

TEST_F(InputHooksTest, InjectedKeysOnlyMoveTheTrackedModifiers) {
    config_.hide_hotkey = "Ctrl+Alt+F9";
    config_.hide_hook = true;
    config_.hide_intercept = true;
    arm(config_);
    ASSERT_TRUE(input_tables().keyboard_hook_active());
    send_key(VK_LCONTROL, false);
    send_key(VK_LMENU, false);
    EXPECT_TRUE(pump_until([] { return mods_of_tracked(input_tables().tracked_bits()) == 3; }, 10s));
    send_key(VK_F9, false);
    send_key(VK_F9, true);
    send_key(VK_LMENU, true);
    send_key(VK_LCONTROL, true);
    EXPECT_TRUE(pump_until([] { return input_tables().tracked_bits() == 0; }, 10s));
    pump_for(300ms);
    EXPECT_EQ(count_received(WM_AGENT_KEY_BINDING, 1), 0u);
}

void press_ctrl_alt(WORD vk) {
    send_key(VK_LCONTROL, false);
    send_key(VK_LMENU, false);
    send_key(vk, false);
    send_key(vk, true);
    send_key(VK_LMENU, true);
    send_key(VK_LCONTROL, true);
}

// The agent's port as far as the triggers go: hotkeys on the agent window,
// the hooks of the thread, the idle timer; no floating button, no tray.
class DesktopTriggers : public TriggerPort {
public:
    DesktopTriggers(HWND window, const InputHookThread* hooks) : window_(window), hooks_(hooks), hotkeys_(window, hooks) {}
    std::uint32_t register_hotkey(std::uint32_t id, std::uint32_t mods, std::uint16_t key) override {
        return hotkeys_.register_hotkey(id, mods, key);
    }
    void unregister_hotkey(std::uint32_t id) override { hotkeys_.unregister_hotkey(id); }
    std::string error_message(std::uint32_t code) override { return hotkeys_.error_message(code); }
    void publish_key_bindings(std::span<const KeyBinding> bindings) override { hotkeys_.publish_key_bindings(bindings); }
    bool request_keyboard_hook(bool install) override { return hotkeys_.request_keyboard_hook(install); }
    void publish_corner_bits(std::uint32_t bits) override { input_tables().publish_corner_bits(bits); }
    void publish_mouse_settings(const MouseSettings& settings) override { input_tables().publish_mouse_settings(settings); }
    bool request_mouse_hook(bool install) override { return veilmark::request_mouse_hook(hooks_, install); }
    void restart_idle_timer(bool enabled) override {
        KillTimer(window_, TIMER_AUTO_HIDE);
        if (enabled) SetTimer(window_, TIMER_AUTO_HIDE, kIdleCheckPeriodMs, nullptr);
    }
    bool float_button_exists() override { return false; }
    void create_float_button() override {}
    void destroy_float_button() override {}
    bool tray_icon_exists() override { return false; }
    void compose_tray_icon() override {}
    void create_tray_icon() override {}
    void drop_tray_icon() override {}

private:
    HWND window_;
    const InputHookThread* hooks_;
    SystemHotkeyPort hotkeys_;
};

TEST_F(InputHooksTest, MonitoringSwitchArmsAndDisarmsTheTriggers) {
    Config config = Config::section_default();  // middle button, two clicks
    config.hotkey.hide_hotkey = "Ctrl+Alt+F6";
    config.hotkey.close_hotkey.clear();
    config.setting.tray_enabled = false;
    config.setting.mouse.multi_click_ms = 5000;
    TriggerState state;
    DesktopTriggers port(agent_, &*hooks_);

    apply_config(config, state, port, notifier_);
    press_ctrl_alt(VK_F6);
    EXPECT_TRUE(pump_until([] { return count_received(WM_HOTKEY, 1) == 1; }, 10s));
    move_pointer(640, 512);
    middle_click();
    middle_click();
    EXPECT_TRUE(pump_until([] { return count_received(WM_AGENT_MOUSE_TRIGGER, 0) == 1; }, 10s));

    // Monitoring off: neither the hotkey nor the mouse button reach the agent.
    state.monitoring = false;
    apply_config(config, state, port, notifier_);
    press_ctrl_alt(VK_F6);
    middle_click();
    middle_click();
    pump_for(500ms);
    EXPECT_EQ(count_received(WM_HOTKEY, 1), 1u);
    EXPECT_EQ(count_received(WM_AGENT_MOUSE_TRIGGER, 0), 1u);

    // And on again.
    state.monitoring = true;
    apply_config(config, state, port, notifier_);
    press_ctrl_alt(VK_F6);
    EXPECT_TRUE(pump_until([] { return count_received(WM_HOTKEY, 1) == 2; }, 10s));
}

// Starts a Linux program from inside Wine. Wine runs it, but its process
// handle tells neither when it ends nor how (the exit code reads 1 or 2
// whatever the program returned), so callers watch for its effect instead.
bool start_unix_program(const std::wstring& command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

TEST_F(InputHooksTest, RealKeyboardInputFiresAKeyBinding) {
    if (GetFileAttributesW(L"Z:\\usr\\bin\\xdotool") == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "xdotool is not installed (scripts/setup-debian.sh installs it)";
    config_.hide_hotkey = "Ctrl+Shift+J";
    config_.hide_hook = true;
    config_.hide_intercept = true;
    arm(config_);

    // Wine reads X keys only on its own windows: one of ours, focused, under
    // the pointer. (Ctrl+Alt+F-keys are no good here: X turns them into
    // console switches and Wine drops their key-down.)
    HWND target = CreateWindowExW(0, L"VeilmarkInputTestAgent", L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 300,
                                  400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(target, nullptr);
    SetForegroundWindow(target);
    SetFocus(target);
    SetCursorPos(500, 450);
    pump_for(300ms);

    bool fired = false;
    for (int attempt = 0; attempt < 3 && !fired; ++attempt) {
        ASSERT_TRUE(start_unix_program(L"Z:\\usr\\bin\\xdotool key --delay 30 ctrl+shift+j"))
            << "Wine could not start xdotool: " << GetLastError();
        fired = pump_until([] { return count_received(WM_AGENT_KEY_BINDING, 1) > 0; }, 3s);
        if (!fired) {
            SetForegroundWindow(target);
            pump_for(300ms);
        }
    }
    EXPECT_TRUE(fired);
    EXPECT_EQ(count_received(WM_AGENT_KEY_BINDING, 1), 1u) << "one post per press";
    // The binding keeps its key from the focused window; the modifiers pass.
    EXPECT_EQ(count_received(WM_KEYDOWN, 'J'), 0u);
    EXPECT_GT(count_received(WM_KEYDOWN, VK_CONTROL), 0u);
    EXPECT_TRUE(pump_until([] { return input_tables().tracked_bits() == 0; }, 5s));
    DestroyWindow(target);
}

}  // namespace
}  // namespace veilmark
