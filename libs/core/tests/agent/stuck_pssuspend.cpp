// Stands in for pssuspend64.exe beside a Veilmark.exe under test: suspending
// succeeds at once (without touching the process), resuming ("-r") never
// finishes, so that the effects worker cannot drain its queue at quit.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) Sleep(12000);
    return 0;
}
