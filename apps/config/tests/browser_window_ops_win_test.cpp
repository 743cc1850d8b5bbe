// The window operations on a plain top-level window standing in for the
// browser's: found by process id, sized and centred once, min/max/restore,
// the minimum size, and close.
#include <windows.h>

#include <gtest/gtest.h>

#include "shell/win/browser.hpp"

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

}  // namespace
}  // namespace veilmark::config
