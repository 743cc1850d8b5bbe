// The floating button on the Wine desktop: where it starts, the messages it
// sends to the agent window, dragging within the monitor, and a new button
// at the start position after it was destroyed.

#include <windows.h>

#include <gtest/gtest.h>

#include "test_agent_window.hpp"
#include "veilmark/core/shell/float_window.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;
using testing::TestAgentWindow;

RECT window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

TEST(FloatWindowDesktop, StartsAtTheBottomRightOfThePrimaryWorkArea) {
    TestAgentWindow agent;
    std::optional<FloatWindow> button = FloatWindow::create(agent.window());
    ASSERT_TRUE(button);
    const ScreenPoint start = float_start_position(primary_work_area());
    const RECT rect = window_rect(button->window());
    EXPECT_EQ(rect.left, start.x);
    EXPECT_EQ(rect.top, start.y);
    EXPECT_EQ(rect.right - rect.left, 64);
    EXPECT_EQ(rect.bottom - rect.top, 64);
    const LONG_PTR ex_style = GetWindowLongPtrW(button->window(), GWL_EXSTYLE);
    EXPECT_EQ(ex_style & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE),
              WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(button->window()));

    // Moved away, destroyed, created again: back at the start.
    SetWindowPos(button->window(), nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const HWND old = button->window();
    button.reset();
    EXPECT_FALSE(IsWindow(old));
    button = FloatWindow::create(agent.window());
    ASSERT_TRUE(button);
    EXPECT_EQ(window_rect(button->window()).left, start.x);
}

TEST(FloatWindowDesktop, DoubleClickAndRightClickReachTheAgentAsTheirMessages) {
    TestAgentWindow agent;
    std::optional<FloatWindow> button = FloatWindow::create(agent.window());
    ASSERT_TRUE(button);
    const HWND window = button->window();

    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 30));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(30, 30));
    agent.pump_for(200ms);
    EXPECT_EQ(agent.count(WM_AGENT_FLOAT), 0u) << "a single click posts nothing";

    SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, 30));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(30, 30));
    ASSERT_TRUE(agent.pump_until([&] { return agent.count(WM_AGENT_FLOAT) == 1; }, 5s));
    EXPECT_EQ(agent.count(WM_AGENT_FLOAT, kFloatToggle), 1u);

    SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 30));
    SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(30, 30));
    ASSERT_TRUE(agent.pump_until([&] { return agent.count(WM_AGENT_FLOAT) == 2; }, 5s));
    EXPECT_EQ(agent.count(WM_AGENT_FLOAT, kFloatMenu), 1u);
    for (const testing::RecordedMessage& m : agent.messages) {
        if (m.message == WM_AGENT_FLOAT) {
            EXPECT_EQ(m.lparam, 0);
        }
    }
}

// The button never takes the foreground from the user's window (a click
// would otherwise make it the "current window" that a hide takes), and a
// close request (Alt+F4 on it) leaves it where it is.
TEST(FloatWindowDesktop, TakesNoActivationAndIgnoresAClose) {
    TestAgentWindow agent;
    std::optional<FloatWindow> button = FloatWindow::create(agent.window());
    ASSERT_TRUE(button);
    const HWND window = button->window();
    EXPECT_EQ(SendMessageW(window, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(window),
                           MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
              MA_NOACTIVATE);

    SendMessageW(window, WM_CLOSE, 0, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    agent.pump_for(200ms);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(IsWindowVisible(window));
    SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(30, 30));
    ASSERT_TRUE(agent.pump_until([&] { return agent.count(WM_AGENT_FLOAT, kFloatToggle) == 1; }, 5s));
}

TEST(FloatWindowDesktop, DragStopsAtTheEdgeOfTheMonitor) {
    TestAgentWindow agent;
    std::optional<FloatWindow> button = FloatWindow::create(agent.window());
    ASSERT_TRUE(button);
    const HWND window = button->window();
    const ScreenRect area = primary_work_area();
    const RECT start = window_rect(window);

    // Grab the button 20 px from its corner and pull the cursor far past the
    // right and bottom edges.
    SetCursorPos(start.left + 20, start.top + 20);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    SetCursorPos(area.right + 500, area.bottom + 500);
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, 0);
    RECT rect = window_rect(window);
    EXPECT_EQ(rect.left, area.right - 64);
    EXPECT_EQ(rect.top, area.bottom - 64);

    // And back toward the top left, past the edges as well.
    SetCursorPos(area.left + 5, area.top + 5);
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, 0);
    rect = window_rect(window);
    EXPECT_EQ(rect.left, area.left);
    EXPECT_EQ(rect.top, area.top);

    // Within the area the button follows the cursor minus the grab point.
    SetCursorPos(area.left + 300, area.top + 200);
    SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, 0);
    rect = window_rect(window);
    EXPECT_EQ(rect.left, area.left + 280);
    EXPECT_EQ(rect.top, area.top + 180);

    // After the button is released, moving does nothing.
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    SetCursorPos(area.left + 600, area.top + 400);
    SendMessageW(window, WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(window_rect(window).left, area.left + 280);

    // A drag whose capture is taken away (another window takes it; a menu
    // or a dialog opens) ends there: the button no longer follows.
    SetCursorPos(area.left + 300, area.top + 200);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
    ASSERT_EQ(GetCapture(), window);
    SetCapture(agent.window());
    ReleaseCapture();
    SetCursorPos(area.left + 600, area.top + 400);
    SendMessageW(window, WM_MOUSEMOVE, 0, 0);
    EXPECT_EQ(window_rect(window).left, area.left + 280);
    EXPECT_EQ(window_rect(window).top, area.top + 180);
}

}  // namespace
}  // namespace veilmark
