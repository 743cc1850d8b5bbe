// The settings program as shipped (its debug information in a separate
// file) beside the same program as linked (bin/unsplit/), in one run:
//
//   1. time from process start to its address in the URL file of its
//      headless mode (the page would be shown from then on);
//   2. its working set after 3 s idle.
//
// Runs alternate between the two; each run uses a fresh data folder.
//   bench_config_start [runs per program, default 5]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veilmark::bench::Clock;
using veilmark::bench::median;
using veilmark::bench::ms_since;

fs::path own_folder() {
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(buffer).parent_path();
}

struct Run {
    double start_ms = 0;
    double working_set_mb = 0;
};

// The token to start the program with: the limited half of an elevated
// token where there is one (an elevated settings program ignores the test
// mode's variables), else our own.
HANDLE start_token() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    TOKEN_ELEVATION_TYPE type{};
    HANDLE result = nullptr;
    if (GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) && type == TokenElevationTypeFull &&
        GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size))
        result = linked.LinkedToken;
    CloseHandle(own);
    return result;
}

std::optional<Run> run_once(const fs::path& program, const fs::path& scratch, HANDLE token) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch / L"appdata");
    const fs::path url_file = scratch / L"url.txt";
    SetEnvironmentVariableW(L"VEILMARK_SHELL", L"headless");
    SetEnvironmentVariableW(L"VEILMARK_SHELL_URL_FILE", url_file.c_str());
    SetEnvironmentVariableW(L"APPDATA", (scratch / L"appdata").c_str());

    std::wstring command = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto t0 = Clock::now();
    const BOOL started =
        token ? CreateProcessAsUserW(token, program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &info)
              : CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info);
    if (!started) {
        std::fprintf(stderr, "cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
        return std::nullopt;
    }
    std::optional<Run> run;
    while (Clock::now() - t0 < 60s) {
        std::ifstream in(url_file);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("http://127.0.0.1:") != std::string::npos) {
            run = Run{ms_since(t0)};
            break;
        }
        if (WaitForSingleObject(info.hProcess, 2) == WAIT_OBJECT_0) break;
    }
    if (run) {
        std::this_thread::sleep_for(3s);
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(info.hProcess, &counters, sizeof counters))
            run->working_set_mb = static_cast<double>(counters.WorkingSetSize) / (1024.0 * 1024.0);
    } else {
        std::fprintf(stderr, "%ls announced no address within 60 s\n", program.c_str());
    }
    TerminateProcess(info.hProcess, 0);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return run;
}

struct Variant {
    const char* label;
    fs::path program;
    std::vector<Run> runs;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    const fs::path bin = own_folder();
    Variant shipped{"shipped", bin / L"veilmark-config.exe", {}};
    Variant linked{"as linked", bin / L"unsplit" / L"veilmark-config.exe", {}};
    for (const Variant* v : {&shipped, &linked}) {
        if (!fs::exists(v->program)) {
            std::fprintf(stderr, "missing %ls\n", v->program.c_str());
            return 1;
        }
    }
    HANDLE token = start_token();
    const fs::path scratch = fs::temp_directory_path() / L"veilmark-bench-config-start";
    // One run of each first, not counted: the system's DLLs and fonts are
    // then read for both alike.
    for (Variant* v : {&shipped, &linked})
        if (!run_once(v->program, scratch, token)) return 1;
    for (int i = 0; i < runs; ++i) {
        for (Variant* v : {&shipped, &linked}) {
            const std::optional<Run> run = run_once(v->program, scratch, token);
            if (!run) return 1;
            v->runs.push_back(*run);
        }
    }
    if (token) CloseHandle(token);

    auto figures = [](const Variant& v) {
        std::vector<double> start, working;
        for (const Run& r : v.runs) {
            start.push_back(r.start_ms);
            working.push_back(r.working_set_mb);
        }
        return std::pair{median(start), median(working)};
    };
    const auto [shipped_ms, shipped_ws] = figures(shipped);
    const auto [linked_ms, linked_ws] = figures(linked);
    const double mb = 1024.0 * 1024.0;
    std::printf("veilmark-config.exe, %d runs each, alternating (medians):\n", runs);
    for (const Variant* v : {&shipped, &linked}) {
        const auto [ms, ws] = figures(*v);
        std::printf("  %-10s file %6.1f MB   start to address %7.1f ms   idle working set %6.1f MB\n", v->label,
                    static_cast<double>(fs::file_size(v->program)) / mb, ms, ws);
    }
    std::printf("  %-10s start %.2fx   working set %.2fx\n", "ratio", shipped_ms / linked_ms, shipped_ws / linked_ws);
    return 0;
}
