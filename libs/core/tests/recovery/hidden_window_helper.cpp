// A second process that owns one hidden top-level window, for the recovery
// liveness tests.
//
//   hidden_window_helper <title> <quit event>
//
// Creates the window (never shown), then waits until the quit event is set;
// a helper left behind ends by itself after a minute.
#include <windows.h>
#include <shellapi.h>

#include "helper_window_loop.hpp"

namespace {

constexpr wchar_t kClassName[] = L"VeilmarkHiddenWindowHelper";

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 3) return 2;
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (!quit) return 3;

    veilmark::helper::register_window_class(kClassName);
    HWND window = CreateWindowExW(0, kClassName, argv[1], WS_OVERLAPPEDWINDOW, 40, 40, 200, 120, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) return 4;

    veilmark::helper::pump_messages_until(quit);
    DestroyWindow(window);
    return 0;
}
