// The process that bench_effects freezes and resumes: it just stays alive
// (for at most five minutes).
#include <windows.h>

int main() {
    const ULONGLONG end = GetTickCount64() + 5 * 60 * 1000;
    while (GetTickCount64() < end) Sleep(10);
    return 0;
}
