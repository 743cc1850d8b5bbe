// A child process that keeps counting: it writes a rising number to the file
// named by its argument every few milliseconds, for at most a minute.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring path = argv[1];
    const ULONGLONG end = GetTickCount64() + 60000;
    for (unsigned long count = 1; GetTickCount64() < end; ++count) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char text[32];
            const int length = std::snprintf(text, sizeof text, "%lu", count);
            DWORD written = 0;
            WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
            CloseHandle(file);
        }
        Sleep(5);
    }
    return 0;
}
