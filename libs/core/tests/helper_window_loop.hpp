// The pieces that the window-owning helper programs share: a plain window
// class, a message loop that runs until a quit event is set, ending by
// itself after a minute so that a helper left behind does not linger, and
// the start of a second copy of the helper as its child.
#pragma once

#include <windows.h>

#include <string>

namespace veilmark::helper {

inline constexpr DWORD kLifetimeMs = 60000;

// Registers a window class with the default window procedure, or with the
// given one.
inline void register_window_class(const wchar_t* class_name, WNDPROC procedure = DefWindowProcW) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name;
    RegisterClassExW(&window_class);
}

// Dispatches this thread's messages until the event is set or the lifetime
// has passed.
inline void pump_messages_until(HANDLE quit, DWORD lifetime_ms = kLifetimeMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= lifetime_ms) return;
        const DWORD result = MsgWaitForMultipleObjects(1, &quit, FALSE, lifetime_ms - elapsed, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) return;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

// Starts this program again with `arguments` after its own quoted path. The
// caller owns the handles left in `process`.
inline bool start_self(const std::wstring& arguments, PROCESS_INFORMATION& process) {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    if (length == 0) return false;
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process) != FALSE;
}

}  // namespace veilmark::helper
