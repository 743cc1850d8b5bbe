// Stands in for the browser window that shows the settings page: one visible
// window titled VEILMARK_STANDIN_TITLE, until the manual-reset event named
// VEILMARK_STANDIN_QUIT is set (or a minute has passed).

#include <windows.h>

#include <string>

#include "helper_window_loop.hpp"

int main() {
    wchar_t title[512];
    wchar_t quit_name[512];
    if (GetEnvironmentVariableW(L"VEILMARK_STANDIN_TITLE", title, 512) == 0) return 2;
    if (GetEnvironmentVariableW(L"VEILMARK_STANDIN_QUIT", quit_name, 512) == 0) return 2;
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, quit_name);
    if (!quit) return 3;
    veilmark::helper::register_window_class(L"VeilmarkSettingsPageStandIn");
    HWND window = CreateWindowExW(0, L"VeilmarkSettingsPageStandIn", title, WS_OVERLAPPEDWINDOW, 80, 80, 320, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) return 4;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    veilmark::helper::pump_messages_until(quit);
    DestroyWindow(window);
    return 0;
}
