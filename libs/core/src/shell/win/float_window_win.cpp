/*
 * Shows a small always-on-top button that can be dragged within the work area of the monitor under
 * the cursor. Double clicks and right clicks on it are posted to the agent window as
 * WM_AGENT_FLOAT messages. FloatWindow::create registers the class, places the window on the
 * primary work area and attaches a FloatWindowState through GWLP_USERDATA. float_wnd_proc reads
 * that state for each message and deletes it on WM_NCDESTROY. FloatWindow owns the window handle
 * and destroys the window when it is destroyed or move-assigned over.
 */
#include "veilmark/core/shell/float_window.hpp"

#include <utility>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/agent_ids.hpp"
#include "veilmark/core/shell/icons.hpp"

namespace veilmark {
namespace {

// The background is painted in this colour, and LWA_COLORKEY makes every pixel of exactly this
// colour fully transparent, icon pixels included.
constexpr COLORREF kTransparentKey = RGB(255, 0, 255);

// Per-window data, owned through GWLP_USERDATA from create until WM_NCDESTROY. The anchor is the
// cursor's offset inside the button when the button was pressed, so dragging keeps the same point
// of the button under the pointer.
struct FloatWindowState {
    HWND agent_window = nullptr;
    UniqueIcon icon;
    std::int32_t anchor_x = 0;
    std::int32_t anchor_y = 0;
    bool dragging = false;
};

// Gives null before create attaches the state and after WM_NCDESTROY clears it; the handlers check
// for that.
FloatWindowState* state_of(HWND window) {
    return reinterpret_cast<FloatWindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

ScreenRect to_screen_rect(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// The work area of the monitor nearest to the cursor.
ScreenRect drag_area() {
    POINT cursor{};
    if (GetCursorPos(&cursor)) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), &info))
            return to_screen_rect(info.rcWork);
    }
    // Used when the cursor position or the monitor information cannot be read.
    return primary_work_area();
}

// Fills the area to repaint with the key colour so it turns transparent, then draws the icon at
// button size from the top-left corner.
void paint(HWND window) {
    PAINTSTRUCT paint_info{};
    HDC dc = BeginPaint(window, &paint_info);
    if (!dc) return;
    if (HBRUSH brush = CreateSolidBrush(kTransparentKey)) {
        FillRect(dc, &paint_info.rcPaint, brush);
        DeleteObject(brush);
    }
    if (const FloatWindowState* state = state_of(window); state && state->icon)
        DrawIconEx(dc, 0, 0, state->icon.get(), kFloatButtonSize, kFloatButtonSize, 0, nullptr, DI_NORMAL);
    EndPaint(window, &paint_info);
}

// CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive at all.
void register_class() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = float_wnd_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kFloatWindowClass;
    RegisterClassExW(&window_class);  // already registered: fine
}

}  // namespace

// Asks for the monitor at point (0,0), defaulting to the primary one. If that fails, the screen
// size is used, never smaller than the button, so clamping still has a valid range.
ScreenRect primary_work_area() {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
        return to_screen_rect(info.rcWork);
    return {0, 0, std::max(GetSystemMetrics(SM_CXSCREEN), kFloatButtonSize),
            std::max(GetSystemMetrics(SM_CYSCREEN), kFloatButtonSize)};
}

LRESULT CALLBACK float_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    FloatWindowState* state = state_of(window);
    switch (message) {
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_LBUTTONDOWN:
            if (state) {
                state->dragging = true;
                // Client coordinates are signed 16-bit values; the cast keeps a position left of
                // or above the origin negative.
                state->anchor_x = static_cast<std::int16_t>(LOWORD(lparam));
                state->anchor_y = static_cast<std::int16_t>(HIWORD(lparam));
                SetCapture(window);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (state && state->dragging) {
                POINT cursor{};
                if (GetCursorPos(&cursor)) {
                    // Position = cursor minus anchor. For example, cursor (500,300) with anchor
                    // (10,12) gives (490,288) before clamping to the work area under the cursor.
                    const ScreenPoint wanted{cursor.x - state->anchor_x, cursor.y - state->anchor_y};
                    const ScreenPoint at = clamp_to_monitor(wanted, drag_area());
                    // SWP_NOACTIVATE moves the window without taking the focus.
                    SetWindowPos(window, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (state && state->dragging) {
                state->dragging = false;
                ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            // The capture went elsewhere (another window took it, a menu or
            // a dialog opened): the drag is over, or the button would follow
            // the pointer with no button held.
            if (state) state->dragging = false;
            return 0;
        case WM_LBUTTONDBLCLK:
            // The message is posted, not sent, so the button does not wait for the agent.
            if (state) PostMessageW(state->agent_window, WM_AGENT_FLOAT, kFloatToggle, 0);
            return 0;
        case WM_RBUTTONUP:
            if (state) PostMessageW(state->agent_window, WM_AGENT_FLOAT, kFloatMenu, 0);
            return 0;
        case WM_MOUSEACTIVATE:
            // A click on the button leaves the foreground where it was, so
            // that "hide the current window" still means the user's window.
            return MA_NOACTIVATE;
        case WM_CLOSE:
            // Alt+F4 on the button: it lives as long as the setting says, so
            // a close request is not acted on.
            return 0;
        case WM_NCDESTROY:
            // The pointer is cleared before the delete, so a later state_of on this window finds
            // null rather than freed memory.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            delete state;
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

// Returns nothing, after logging a warning, if the window cannot be created. WS_EX_NOACTIVATE and
// SW_SHOWNOACTIVATE keep the button from taking the foreground when it is created and shown.
std::optional<FloatWindow> FloatWindow::create(HWND agent_window) {
    register_class();
    const ScreenPoint start = float_start_position(primary_work_area());
    HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, kFloatWindowClass, L"Veilmark",
                                  WS_POPUP, start.x, start.y, kFloatButtonSize, kFloatButtonSize, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        VEILMARK_LOG_WARN_AT("悬浮窗创建失败，本次运行不显示悬浮窗，其余功能不受影响");
        return std::nullopt;
    }
    // The state is attached only after creation, so messages during CreateWindowExW find none and
    // the handlers that need it do nothing.
    auto* state = new FloatWindowState{agent_window, load_program_icon()};
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    SetLayeredWindowAttributes(window, kTransparentKey, 0, LWA_COLORKEY);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    return FloatWindow(window);
}

// The moved-from object is left empty, so its destructor destroys nothing.
FloatWindow::FloatWindow(FloatWindow&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}

FloatWindow& FloatWindow::operator=(FloatWindow&& other) noexcept {
    if (this != &other) {
        // The window already held is destroyed before the other's is taken over.
        if (window_) DestroyWindow(window_);
        window_ = std::exchange(other.window_, nullptr);
    }
    return *this;
}

FloatWindow::~FloatWindow() {
    if (window_) DestroyWindow(window_);
}

}  // namespace veilmark
