// Holds a system hotkey for another process until told to let go:
//   hotkey_holder_helper <mods> <virtual-key> <ready event> <quit event>
// Sets the ready event once the hotkey is registered; exits with 2 when it
// cannot be registered.
#include <windows.h>

#include <cwchar>

#include "helper_window_loop.hpp"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 1;
    const auto mods = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 0));
    const auto key = static_cast<UINT>(std::wcstoul(argv[2], nullptr, 0));
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (!ready || !quit) return 1;
    if (!RegisterHotKey(nullptr, 1, mods | MOD_NOREPEAT, key)) return 2;
    SetEvent(ready);
    veilmark::helper::pump_messages_until(quit);
    UnregisterHotKey(nullptr, 1);
    return 0;
}
