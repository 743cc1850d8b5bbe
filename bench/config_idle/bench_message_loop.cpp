// The smallest program with a window and a message loop: the baseline that
// the settings program's wake-ups at rest are set beside. Ends with its
// window's WM_CLOSE or when killed.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"BenchMessageLoopWindow";
    RegisterClassW(&window_class);
    CreateWindowExW(0, window_class.lpszClassName, L"message loop", 0, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                    nullptr, instance, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
