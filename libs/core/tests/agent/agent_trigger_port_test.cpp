// The agent's own side of the trigger application: its state, as the agent
// runs it, holds the hotkeys for the agent window, runs the idle timer,
// shows the floating button and the tray icon, each as the configuration
// and the monitoring switch say. The state is the agent library's own, so
// this test reaches its header through the library's source folder.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "agent/win/agent_state.hpp"
#include "helper_window_loop.hpp"
#include "veilmark/core/input/hotkey_registration.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/float_window.hpp"
#include "veilmark/core/shell/tray_icon.hpp"

namespace veilmark {
namespace {

constexpr wchar_t kAgentClass[] = L"VeilmarkTriggerPortTest";

// Whether another registration of the combination succeeds (false while the agent holds it).
bool hotkey_free(UINT mods, UINT key) {
    constexpr int kProbe = 0x5A12;
    if (!RegisterHotKey(nullptr, kProbe, mods | MOD_NOREPEAT, key)) return false;
    UnregisterHotKey(nullptr, kProbe);
    return true;
}

// The floating button of this process, when one exists.
HWND own_float_button() {
    for (HWND w = FindWindowExW(nullptr, nullptr, kFloatWindowClass, nullptr); w;
         w = FindWindowExW(nullptr, w, kFloatWindowClass, nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

// Whether the window has the tray icon: changing its tooltip succeeds only then.
bool has_tray_icon(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = NIF_TIP;
    lstrcpynW(data.szTip, L"Veilmark", ARRAYSIZE(data.szTip));
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

class AgentTriggerPort : public ::testing::Test {
protected:
    AgentTriggerPort() {
        helper::register_window_class(kAgentClass);
        state.window = CreateWindowExW(0, kAgentClass, L"Veilmark", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    }
    ~AgentTriggerPort() override {
        unregister_hotkeys(state);
        state.drop_tray_icon();
        state.destroy_float_button();
        KillTimer(state.window, TIMER_AUTO_HIDE);
        DestroyWindow(state.window);
    }

    bool hotkeys_held() { return !hotkey_free(MOD_CONTROL, 'Q') && !hotkey_free(MOD_WIN, VK_ESCAPE); }
    bool hotkeys_free() { return hotkey_free(MOD_CONTROL, 'Q') && hotkey_free(MOD_WIN, VK_ESCAPE); }
    // Whether the idle timer runs; ends it, so that the next application is seen alone.
    bool idle_timer_ran() { return KillTimer(state.window, TIMER_AUTO_HIDE) != FALSE; }

    AgentState state;
};

TEST_F(AgentTriggerPort, HoldsTheHotkeysWhileMonitoringAndGivesThemBackWhenItStops) {
    ASSERT_TRUE(state.window);
    ASSERT_TRUE(hotkeys_free()) << "another program holds the default hotkeys";
    state.apply_config();  // the defaults: Ctrl+Q hides, Win+Esc ends core
    EXPECT_TRUE(state.triggers.hotkeys_registered);
    EXPECT_TRUE(hotkeys_held());

    state.triggers.monitoring = false;
    state.apply_config();
    EXPECT_TRUE(hotkeys_free()) << "monitoring off leaves the hotkeys held";

    state.triggers.monitoring = true;
    state.apply_config();
    EXPECT_TRUE(hotkeys_held()) << "monitoring back on does not take them again";
}

TEST_F(AgentTriggerPort, TheIdleTimerTheFloatingButtonAndTheTrayIconFollowTheSettings) {
    ASSERT_TRUE(state.window);
    state.config.setting.auto_hide_enabled = true;
    state.config.setting.show_float_window = true;
    state.config.setting.tray_enabled = true;
    state.apply_config();
    EXPECT_TRUE(idle_timer_ran());
    EXPECT_TRUE(state.float_button_exists());
    EXPECT_TRUE(own_float_button()) << "no floating button window";
    EXPECT_TRUE(state.tray_icon_exists());
    EXPECT_TRUE(has_tray_icon(state.window)) << "no tray icon for the agent window";

    state.apply_config();  // again: each part stays, the timer starts anew
    EXPECT_TRUE(idle_timer_ran());
    EXPECT_TRUE(own_float_button());
    EXPECT_TRUE(has_tray_icon(state.window));

    state.config.setting.auto_hide_enabled = false;
    state.config.setting.show_float_window = false;
    state.config.setting.tray_enabled = false;
    ASSERT_TRUE(SetTimer(state.window, TIMER_AUTO_HIDE, kIdleCheckPeriodMs, nullptr));
    state.apply_config();
    EXPECT_FALSE(idle_timer_ran()) << "the idle timer runs with auto-hide off";
    EXPECT_FALSE(state.float_button_exists());
    EXPECT_FALSE(own_float_button()) << "the floating button window stays";
    EXPECT_FALSE(state.tray_icon_exists());
    EXPECT_FALSE(has_tray_icon(state.window)) << "the tray icon stays";
}

}  // namespace
}  // namespace veilmark
