// The window operations on a plain top-level window standing in for the
// browser's: found by process id, sized and centred once, min/max/restore,
// the minimum size, and close.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include "core_process.hpp"
#include "shell/win/browser.hpp"
#include "veilmark/core/effects/process_suspend.hpp"

namespace veilmark::config {
namespace {

void pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HWND make_window() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeilmarkTestBrowserStandIn";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"stand-in", WS_OVERLAPPEDWINDOW, 10, 10, 400, 300,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    pump();
    return window;
}

RECT rect_of(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

TEST(BrowserWindowOps, OperatesOnTheProcessWindow) {
    BrowserWindowOps none(0xFFFFFFF0);
    EXPECT_EQ(run_window_op(none, "is_maximized", json::make_object()), json::Value(false));
    EXPECT_EQ(run_window_op(none, "minimize", json::make_object()), json::Value(nullptr)) << "no window: nothing";

    HWND window = make_window();
    ASSERT_NE(window, nullptr);
    BrowserWindowOps ops(GetCurrentProcessId());
    EXPECT_FALSE(ops.window_gone());
    ASSERT_EQ(ops.window(), window);
    RECT placed = rect_of(window);
    EXPECT_EQ(placed.right - placed.left, 1120);  // 96 DPI under Wine
    EXPECT_EQ(placed.bottom - placed.top, 760);

    auto op = [&](const char* name) {
        Answer answer = run_window_op(ops, name, json::make_object());
        pump();
        return answer;
    };
    op("maximize");
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_EQ(op("is_maximized"), json::Value(true));
    op("toggle_maximize");
    EXPECT_FALSE(IsZoomed(window));
    op("minimize");
    EXPECT_TRUE(IsIconic(window));
    ops.bring_forward();
    pump();
    EXPECT_FALSE(IsIconic(window));
    EXPECT_FALSE(op("set_position").has_value());

    // A resize that ends below the minimum is undone when the end is reported.
    MoveSizeEndHook hook(ops, GetCurrentProcessId());
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    NotifyWinEvent(EVENT_SYSTEM_MOVESIZEEND, window, OBJID_WINDOW, CHILDID_SELF);
    for (int i = 0; i < 100 && rect_of(window).right - rect_of(window).left < 720; ++i) {
        Sleep(20);
        pump();
    }
    RECT small = rect_of(window);
    EXPECT_GE(small.right - small.left, 720);
    EXPECT_GE(small.bottom - small.top, 520);

    op("close");
    for (int i = 0; i < 100 && IsWindow(window); ++i) {
        Sleep(20);
        pump();
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(ops.window_gone()) << "the program ends with its window";
    EXPECT_FALSE(none.window_gone()) << "a window never found is not gone";
}

// The browser may hang, or be suspended: no operation on its window may hold
// the UI thread. A suspended helper's window stands in for it.
TEST(BrowserWindowOps, ASuspendedBrowserNeverHoldsTheCaller) {
    using namespace std::chrono_literals;
    veilmark::testing::BusyWindows helper(L"Veilmark Suspended Browser", 1);
    ASSERT_TRUE(helper.ready());
    HWND window = helper.windows()[0];
    BrowserWindowOps ops(helper.pid());
    ASSERT_EQ(ops.window(), window);
    ASSERT_TRUE(veilmark::testing::poll_until([&] { return !IsZoomed(window); }, 5s));
    ASSERT_TRUE(nt_suspend_process(helper.pid()).has_value());

    // Each call on a thread of its own, so that a call that waits for the
    // suspended process fails the test instead of hanging it.
    auto bounded = [&](const char* name) {
        auto done = std::async(std::launch::async, [&ops, name] { return run_window_op(ops, name, json::make_object()); });
        const auto started = std::chrono::steady_clock::now();
        const bool answered = done.wait_for(3s) == std::future_status::ready;
        EXPECT_TRUE(answered) << name << " waits for the suspended browser";
        if (!answered) {
            (void)nt_resume_process(helper.pid());
            done.wait();
            return std::make_pair(json::Value(nullptr), std::chrono::steady_clock::now() - started);
        }
        return std::make_pair(done.get().value_or(json::Value(nullptr)), std::chrono::steady_clock::now() - started);
    };
    ops.enforce_minimum_size();
    ops.bring_forward();
    bounded("maximize");
    auto [maximized, waited] = bounded("is_maximized");
    EXPECT_EQ(maximized, json::Value(false)) << "the suspended window cannot have changed";
    EXPECT_GE(waited, 400ms) << "is_maximized waits a while for a maximize just asked for";
    bounded("unmaximize");
    bounded("minimize");

    // Once it runs again, it carries out what was asked, in order: the
    // last request was to minimize.
    ASSERT_TRUE(nt_resume_process(helper.pid()).has_value());
    EXPECT_TRUE(veilmark::testing::poll_until([&] { return IsIconic(window) != FALSE; }, 5s));
    bounded("maximize");
    EXPECT_EQ(bounded("is_maximized").first, json::Value(true)) << "is_maximized sees a maximize just asked for";
}

}  // namespace
}  // namespace veilmark::config
