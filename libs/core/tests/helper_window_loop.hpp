// The pieces that the window-owning helper programs share: a plain window
// class and a message loop that runs until a quit event is set, ending by
// itself after a minute so that a helper left behind does not linger.
#pragma once

#include <windows.h>

namespace veilmark::helper {

inline constexpr DWORD kLifetimeMs = 60000;

// Registers a window class with the default window procedure.
inline void register_window_class(const wchar_t* class_name) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
}

// Dispatches this thread's messages until the event is set or the lifetime
// has passed.
inline void pump_messages_until(HANDLE quit) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kLifetimeMs) return;
        const DWORD result = MsgWaitForMultipleObjects(1, &quit, FALSE, kLifetimeMs - elapsed, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) return;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace veilmark::helper
