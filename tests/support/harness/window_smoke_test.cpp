// A real top-level window on the Wine desktop: shows, maximizes and hides
// quickly. A slow hide (about 2 s) means the prefix lacks Managed=N.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The hide and destroy limit; a 2 s hide is well over it.
constexpr auto kQuick = milliseconds(500);

struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// Drains every queued message without blocking, so the effects of ShowWindow are processed before
// the checks.
void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Times only the action itself, not the message pump that follows it.
template <typename Action>
milliseconds time_of(Action action) {
  auto start = Clock::now();
  action();
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class HarnessWindow : public ::testing::Test {
protected:
  void SetUp() override {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClassName;
    // The result is ignored: in a later test the class is already registered and this call fails
    // harmlessly, since the class stays usable.
    RegisterClassExW(&window_class);
    // The window is created hidden; each test shows it as it needs.
    window_.reset(CreateWindowExW(0, kClassName, L"Veilmark harness window", WS_OVERLAPPEDWINDOW,
                                  100, 100, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr));
    ASSERT_NE(window_.get(), nullptr) << "CreateWindowExW failed (" << GetLastError()
                                      << "); is DISPLAY set?";
  }

  static constexpr const wchar_t* kClassName = L"VeilmarkHarnessWindow";
  // WindowDestroyer destroys the window when the fixture ends, so each test gets its own window.
  UniqueWindow window_;
};

TEST_F(HarnessWindow, ShowAndHideAreQuickAndVisible) {
  HWND window = window_.get();
  ShowWindow(window, SW_SHOWNORMAL);
  pump_messages();
  EXPECT_TRUE(IsWindowVisible(window));

  auto hide = time_of([&] { ShowWindow(window, SW_HIDE); });
  pump_messages();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_LT(hide, kQuick) << "hiding took " << hide.count() << " ms";
}

TEST_F(HarnessWindow, MaximizedWindowHidesQuicklyAndKeepsItsState) {
  HWND window = window_.get();
  ShowWindow(window, SW_SHOWMAXIMIZED);
  pump_messages();
  EXPECT_TRUE(IsZoomed(window));

  auto hide = time_of([&] { ShowWindow(window, SW_HIDE); });
  pump_messages();
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_LT(hide, kQuick) << "hiding took " << hide.count() << " ms";

  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(window, &placement));
  // showCmd still reports maximized while the window is hidden, so the next show restores it
  // maximized.
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
}

TEST_F(HarnessWindow, DestroyingAVisibleWindowIsQuick) {
  ShowWindow(window_.get(), SW_SHOWNORMAL);
  pump_messages();
  // reset() calls DestroyWindow while the window is visible, which is the case being timed.
  auto destroy = time_of([&] { window_.reset(); });
  EXPECT_LT(destroy, kQuick) << "destroying took " << destroy.count() << " ms";
}

}  // namespace
