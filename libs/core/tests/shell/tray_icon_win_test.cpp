// The tray icon on the Wine desktop: added, re-added after TaskbarCreated,
// the retry timer with a shell that refuses, modified only on a real change,
// no icon left behind by re-creations, and clicks and the menus driven by
// synthetic input on the real notification area.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "log_capture.hpp"
#include "test_agent_window.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/float_window.hpp"
#include "veilmark/core/shell/icons.hpp"
#include "veilmark/core/shell/tray_icon.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TestAgentWindow;

// Records every shell call; accepts them or not as told.
class RecordingShell final : public TrayShell {
public:
    bool accept_add = true;
    std::vector<DWORD> calls;
    std::vector<NOTIFYICONDATAW> data;

    bool notify(DWORD message, const NOTIFYICONDATAW& icon) override {
        calls.push_back(message);
        data.push_back(icon);
        return message != NIM_ADD || accept_add;
    }
    std::size_t count(DWORD message) const { return std::ranges::count(calls, message); }
};

TrayLook look(BadgeFlags flags = {}, bool tooltip = true) {
    TrayLook result;
    result.flags = flags;
    result.show_tooltip = tooltip;
    return result;
}

bool shell_knows(const TrayIcon& tray) {
    NOTIFYICONDATAW data = tray.icon_data();
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(TrayIconDesktop, AddedAndAddedAgainWhenTheTaskbarAnnouncesItself) {
    TrayBadgeCache cache;
    TestAgentWindow agent;
    agent.tray = TrayIcon::create(agent.window(), cache, look());
    ASSERT_TRUE(agent.tray->presence().added());
    EXPECT_TRUE(shell_knows(*agent.tray));

    // The taskbar went away and came back without our icon.
    NOTIFYICONDATAW data = agent.tray->icon_data();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_FALSE(shell_knows(*agent.tray));
    PostMessageW(agent.window(), taskbar_created_message(), 0, 0);
    ASSERT_TRUE(agent.pump_until([&] { return agent.count(taskbar_created_message()) == 1; }, 10s));
    EXPECT_TRUE(agent.tray->presence().added());
    EXPECT_TRUE(shell_knows(*agent.tray));

    const NOTIFYICONDATAW last = agent.tray->icon_data();
    agent.tray.reset();
    NOTIFYICONDATAW gone = last;
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &gone)) << "the icon stays after its record went";
}

TEST(TrayIconDesktop, RetryTimerStopsAfterThirtyAttempts) {
    LogCapture& log = LogCapture::instance();
    const std::string gave_up = "托盘图标多次挂载失败，停止定时重试（任务栏就绪后仍会自动补挂）";
    const std::string first_failed = "托盘图标初始挂载失败（任务栏可能尚未就绪），将在任务栏就绪后自动补挂";
    const std::size_t warnings = log.count(gave_up);
    const std::size_t first_failures = log.count(first_failed);
    TrayBadgeCache cache;
    RecordingShell shell;
    TestAgentWindow agent;  // goes first: its icon's record still calls the shell
    shell.accept_add = false;
    agent.tray = TrayIcon::create(agent.window(), cache, look(), shell);
    EXPECT_EQ(shell.count(NIM_ADD), 1u);
    EXPECT_EQ(log.count(first_failed), first_failures + 1);

    // The first attempt comes from the real timer, the others are driven.
    ASSERT_TRUE(agent.pump_until([&] { return agent.count(WM_TIMER, TIMER_TRAY_RETRY) >= 1; }, 15s));
    for (int tick = 0; tick < 40; ++tick) on_tray_retry_timer(agent.window(), agent.tray.get());
    EXPECT_EQ(shell.count(NIM_ADD), 31u);
    EXPECT_EQ(agent.tray->presence().retry_count(), 30u);
    EXPECT_EQ(log.count(gave_up), warnings + 1);
    EXPECT_FALSE(KillTimer(agent.window(), TIMER_TRAY_RETRY)) << "the timer was left running";
    EXPECT_EQ(shell.count(NIM_MODIFY), 0u) << "nothing is modified before the shell has the icon";

    shell.accept_add = true;
    PostMessageW(agent.window(), taskbar_created_message(), 0, 0);
    ASSERT_TRUE(agent.pump_until([&] { return agent.tray->presence().added(); }, 10s));
    EXPECT_EQ(shell.count(NIM_ADD), 32u);
}

TEST(TrayIconDesktop, ModifiedOnlyWhenTheIconOrTooltipReallyChanges) {
    TrayBadgeCache cache;
    RecordingShell shell;
    TestAgentWindow agent;  // goes first: its icon's record still calls the shell
    agent.tray = TrayIcon::create(agent.window(), cache, look(), shell);
    TrayIcon& tray = *agent.tray;
    ASSERT_EQ(shell.calls, (std::vector<DWORD>{NIM_ADD}));
    EXPECT_EQ(tray.shown_icon(), tray.program_icon());
    EXPECT_STREQ(shell.data[0].szTip, L"Veilmark");
    EXPECT_EQ(shell.data[0].uID, 1u);
    EXPECT_EQ(shell.data[0].uCallbackMessage, WM_AGENT_TRAY);
    EXPECT_EQ(shell.data[0].uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));

    tray.compose(cache, look());
    EXPECT_EQ(shell.count(NIM_MODIFY), 0u);

    tray.compose(cache, look({.auto_hide_enabled = true}));
    const HICON green = tray.shown_icon();
    EXPECT_NE(green, tray.program_icon());
    tray.compose(cache, look({.any_hidden = true, .auto_hide_enabled = true}));
    const HICON red = tray.shown_icon();
    EXPECT_NE(red, green);
    tray.compose(cache, look({.auto_hide_enabled = true}));
    EXPECT_EQ(tray.shown_icon(), green) << "a badge icon is made once per colour";
    tray.compose(cache, look({.auto_hide_enabled = true}));
    EXPECT_EQ(shell.count(NIM_MODIFY), 3u);

    tray.compose(cache, look({.auto_hide_enabled = true}, false));
    EXPECT_EQ(shell.count(NIM_MODIFY), 4u);
    EXPECT_STREQ(shell.data.back().szTip, L"");

    // The badge icon holds exactly the drawn pixels.
    const std::optional<RgbaImage> base = read_icon_pixels(tray.program_icon());
    const std::optional<RgbaImage> drawn = read_icon_pixels(green);
    ASSERT_TRUE(base && drawn);
    EXPECT_EQ(*drawn, draw_badge(*base, 1));

    // hide_icon_after_hide takes the icon out while something is hidden.
    refresh_tray(&tray, true, cache, look({.any_hidden = true}));
    EXPECT_EQ(shell.calls.back(), static_cast<DWORD>(NIM_DELETE));
    EXPECT_FALSE(tray.presence().added());
    refresh_tray(&tray, true, cache, look());
    EXPECT_TRUE(tray.presence().added());
    EXPECT_EQ(shell.count(NIM_ADD), 2u);
    EXPECT_EQ(tray.shown_icon(), tray.program_icon());

    // Held out, then the setting is turned off while windows stay hidden:
    // the icon comes back at once, not only at the next show.
    refresh_tray(&tray, true, cache, look({.any_hidden = true}));
    EXPECT_FALSE(tray.presence().added());
    refresh_tray(&tray, false, cache, look({.any_hidden = true}));
    EXPECT_TRUE(tray.presence().added());
    EXPECT_TRUE(tray.presence().wanted());
    EXPECT_EQ(shell.count(NIM_ADD), 3u);
    refresh_tray(&tray, false, cache, look({.any_hidden = true}));
    EXPECT_EQ(shell.count(NIM_ADD), 3u) << "an icon in place is not added again";
}

// The test program carries the program icon as its resource, as Veilmark.exe
// does, so every tray icon and floating button loads an icon of its own.
// Wine counts no GDI or USER objects (GetGuiResources answers 0), so the
// icons are counted where they are made and destroyed, and every program
// icon a re-creation let go must be gone from the system.
TEST(TrayIconDesktop, RecreationsLeaveNoIconOrGdiObjectBehind) {
    {
        const std::size_t before = live_icon_count();
        const UniqueIcon loaded = load_program_icon();
        ASSERT_TRUE(loaded);
        ASSERT_EQ(live_icon_count(), before + 1) << "the program icon is not the program's own";
    }
    TrayBadgeCache cache;
    RecordingShell shell;
    TestAgentWindow agent;  // goes first: its icon's record still calls the shell
    std::vector<HICON> let_go;
    const auto cycle = [&] {
        agent.tray = TrayIcon::create(agent.window(), cache, look({.any_hidden = true}), shell);
        agent.tray->compose(cache, look({.freeze_after_hide = true}));
        let_go.push_back(agent.tray->program_icon());
        drop_tray_icon(agent.tray);
        std::optional<FloatWindow> button = FloatWindow::create(agent.window());
        ASSERT_TRUE(button);
    };
    cycle();  // the badge base and the cached badge icons are made once per run
    const std::size_t icons = live_icon_count();
    const DWORD gdi = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    const DWORD user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    for (int i = 0; i < 20; ++i) cycle();
    EXPECT_EQ(live_icon_count(), icons);
    for (HICON icon : let_go) {
        ICONINFO parts{};
        const bool alive = GetIconInfo(icon, &parts) != FALSE;
        if (parts.hbmColor) DeleteObject(parts.hbmColor);
        if (parts.hbmMask) DeleteObject(parts.hbmMask);
        EXPECT_FALSE(alive) << "a program icon was never destroyed";
    }
    // Counted where the system reports them.
    if (gdi != 0) {
        EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdi + 2);
    }
    if (user != 0) {
        EXPECT_LE(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS), user + 2);
    }
    EXPECT_EQ(shell.count(NIM_ADD), shell.count(NIM_DELETE));
}

// Clicks at the first icon of Wine's standalone tray.
constexpr int kTrayX = 12;
constexpr int kTrayY = 22;

void click_tray(DWORD down, DWORD up) {
    testing::move_mouse_to(kTrayX, kTrayY);
    testing::send_mouse(down);
    testing::send_mouse(up);
}

TEST(TrayIconDesktop, SingleDoubleAndRightClicksOnTheRealIcon) {
    TrayBadgeCache cache;
    TestAgentWindow agent;
    agent.tray = TrayIcon::create(agent.window(), cache, look());
    ASSERT_TRUE(agent.tray->presence().added());
    agent.pump_for(300ms);

    click_tray(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(agent.pump_until([&] { return !agent.actions.empty(); }, 10s)) << "no callback reached the window";
    EXPECT_EQ(agent.actions, (std::vector<std::string>{"toggle"}));
    EXPECT_EQ(agent.count(WM_TIMER, TIMER_TRAY_CLICK), 1u) << "the left action waits for the double-click time";

    agent.actions.clear();
    click_tray(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    click_tray(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
    ASSERT_TRUE(agent.pump_until([&] { return !agent.actions.empty(); }, 10s));
    agent.pump_for(std::chrono::milliseconds(GetDoubleClickTime() + 500));
    EXPECT_EQ(agent.actions, (std::vector<std::string>{"settings"}));

    agent.actions.clear();
    click_tray(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
    ASSERT_TRUE(agent.pump_until([&] { return !agent.actions.empty(); }, 10s));
    EXPECT_EQ(agent.actions, (std::vector<std::string>{"menu"}));
}

// Picks the first item of the menu that opens next, from another thread,
// once the menu is on screen; closes it should the keys not reach it.
std::jthread choose_first_item(HWND owner) {
    return std::jthread([owner] {
        const auto menu_open = [] {
            HWND menu = FindWindowW(L"#32768", nullptr);
            return menu && IsWindowVisible(menu);
        };
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!menu_open() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms);
        testing::send_key(VK_DOWN);
        std::this_thread::sleep_for(100ms);
        testing::send_key(VK_RETURN);
        const auto closed_by = std::chrono::steady_clock::now() + 10s;
        while (menu_open() && std::chrono::steady_clock::now() < closed_by) std::this_thread::sleep_for(50ms);
        if (menu_open()) PostMessageW(owner, WM_CANCELMODE, 0, 0);
    });
}

TEST(TrayIconDesktop, MenusSendTheirChoiceAndLookAtThePipeQueueAgain) {
    TestAgentWindow agent;
    {
        std::jthread chooser = choose_first_item(agent.window());
        show_tray_menu(agent.window(), false, true, false);
    }
    agent.pump_for(200ms);
    EXPECT_EQ(agent.count(WM_COMMAND, 1001), 1u);
    EXPECT_EQ(agent.count(WM_AGENT_IPC_REQUEST), 1u);

    {
        std::jthread chooser = choose_first_item(agent.window());
        show_float_menu(agent.window());
    }
    agent.pump_for(200ms);
    EXPECT_EQ(agent.count(WM_COMMAND, 1001), 2u);
    EXPECT_EQ(agent.count(WM_AGENT_IPC_REQUEST), 2u);
}

}  // namespace
}  // namespace veilmark
