// Test helper: plays the desktop shell. Makes its own window the shell
// window (Wine has none until a program sets one), so that an elevated
// program under test finds a shell process whose token it can borrow; started
// through limited_launch.exe that token is a limited one. Ends when its window
// is closed, or after two minutes.
#include <windows.h>

namespace {

using SetShellWindowCall = BOOL(WINAPI*)(HWND);

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VeilmarkTestShellWindow";
    if (RegisterClassW(&window_class) == 0) return 2;
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"test shell", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 3;
    auto set = reinterpret_cast<SetShellWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    if (set == nullptr || !set(window)) return 4;
    SetTimer(window, 1, 120000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) break;
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
