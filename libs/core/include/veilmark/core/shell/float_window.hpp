// The floating button: a 64 x 64 always-on-top window showing the program
// icon, dragged within the monitor's work area; a double-click asks the
// agent to toggle hiding and a right-click asks for its menu. Windows only.
#pragma once

#include <windows.h>

#include <optional>

#include "veilmark/core/shell/float_geometry.hpp"

namespace veilmark {

inline constexpr wchar_t kFloatWindowClass[] = L"VeilmarkFloatWindow";

// The primary monitor's work area; the whole screen (at least 64 x 64)
// when it cannot be read.
ScreenRect primary_work_area();

LRESULT CALLBACK float_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Owns the button's window; destroying it destroys the window.
class FloatWindow {
public:
    // Creates and shows the button at the bottom right of the primary work
    // area; logs and gives nothing when the window cannot be created.
    static std::optional<FloatWindow> create(HWND agent_window);

    FloatWindow(FloatWindow&& other) noexcept;
    FloatWindow& operator=(FloatWindow&& other) noexcept;
    FloatWindow(const FloatWindow&) = delete;
    FloatWindow& operator=(const FloatWindow&) = delete;
    ~FloatWindow();

    HWND window() const { return window_; }

private:
    explicit FloatWindow(HWND window) : window_(window) {}
    HWND window_ = nullptr;
};

}  // namespace veilmark
