// Stands in for pssuspend64.exe. It records its command line in "args.txt"
// beside itself and acts by the word in "mode.txt" there: "fail" prints A and
// B to its two streams and exits with 5, "flood" writes a lot to both streams
// and succeeds, "hang" never ends on its own, "spawn-exit" and "spawn-hang"
// first start a copy of itself that inherits its output streams and lingers
// for a minute (its id in "child.txt"), then succeed at once or never end;
// anything else succeeds.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Starts a copy of this program that holds this one's output streams.
void start_lingering_copy(const wchar_t* own, const std::filesystem::path& folder) {
    std::wstring line = L"\"" + std::wstring(own) + L"\" --linger";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(own, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return;
    std::ofstream(folder / "child.txt") << info.dwProcessId;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) == L"--linger") {
        Sleep(60000);
        return 0;
    }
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
    if (mode == "spawn-exit" || mode == "spawn-hang") {
        start_lingering_copy(own, folder);
        if (mode == "spawn-exit") return 0;
        Sleep(120000);
        return 0;
    }
    if (mode == "hang") {
        Sleep(120000);
        return 0;
    }
    return 0;
}
