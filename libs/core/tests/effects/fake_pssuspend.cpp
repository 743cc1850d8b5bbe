// Stands in for pssuspend64.exe. It records its command line in "args.txt"
// beside itself and acts by the word in "mode.txt" there: "fail" prints A and
// B to its two streams and exits with 5, "flood" writes a lot to both streams
// and succeeds, "hang" never ends on its own, anything else succeeds.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int wmain() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::filesystem::path folder = std::filesystem::path(own).parent_path();
    {
        const wchar_t* line = GetCommandLineW();
        std::string utf8(WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
        if (!utf8.empty()) utf8.pop_back();
        std::ofstream args(folder / "args.txt", std::ios::binary);
        args << utf8;
    }
    std::ifstream mode_file(folder / "mode.txt");
    std::string mode;
    mode_file >> mode;
    if (mode == "fail") {
        std::fputs("A\r\n", stdout);
        std::fputs("  B\n", stderr);
        return 5;
    }
    if (mode == "flood") {
        const std::string line(1000, 'x');
        for (int i = 0; i < 300; ++i) {
            std::fputs(line.c_str(), stderr);
            std::fputs(line.c_str(), stdout);
        }
        return 0;
    }
    if (mode == "hang") {
        Sleep(120000);
        return 0;
    }
    return 0;
}
