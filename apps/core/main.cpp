// Veilmark.exe: the background agent. Everything happens in core_main.
#include <windows.h>

#include "veilmark/core/agent/core_main.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    veilmark::core_main();
    return 0;
}
