// The running Veilmark.exe hiding and showing thousands of windows of a
// second process on the settings program's pipe requests (`hide`, then
// `show`: open the pipe, one line, one reply, close; then until every window
// reports its new state), beside a bare loop of the same ShowWindow calls
// over the same windows (SW_HIDE over all, then SW_SHOW over all, each until
// every window reports it), once waiting for each call (ShowWindow) and once
// only posting them (ShowWindowAsync, as core gives other programs' windows
// their commands). They take turns (which goes first alternates by round);
// the medians are printed with the ratios (core / each bare loop), with
// how long each request took to be answered and any reply that was not `ok`.
// Under Wine the work grows faster than the number of windows: at 3,000 a
// round of each takes minutes.
//
//   bench_pipe_hiding [rounds, default 1] [windows, default 3000]
//
// The second process is a copy of bench_windows.exe under a name of its
// own, the one core's process rule names.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veilmark::bench::BenchWindowsProcess;
using veilmark::bench::Clock;
using veilmark::bench::HideShowTimes;
using veilmark::bench::median;
using veilmark::bench::ms_since;
using veilmark::bench::wait_all;

constexpr wchar_t kCorePipe[] = L"\\\\.\\pipe\\veilmark";

struct Child {
    HANDLE process = nullptr;
    DWORD pid = 0;
    ~Child() {
        if (!process) return;
        if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
        CloseHandle(process);
    }
    bool start(const fs::path& program, const std::wstring& arguments, const fs::path& folder) {
        std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        const std::wstring cwd = folder.wstring();
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            folder.empty() ? nullptr : cwd.c_str(), &startup, &info))
            return false;
        CloseHandle(info.hThread);
        process = info.hProcess;
        pid = info.dwProcessId;
        return true;
    }
};

// One request as the settings program makes it; the reply line, empty when
// none came.
std::string request(const char* line) {
    const auto deadline = Clock::now() + 15s;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(kCorePipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        if (Clock::now() >= deadline) return {};
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(kCorePipe, 100);
        else Sleep(5);
    }
    const std::string bytes = std::string(line) + "\n";
    DWORD written = 0;
    bool ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    std::string reply;
    char block[4096];
    while (ok && reply.find('\n') == std::string::npos) {
        DWORD read = 0;
        ok = ReadFile(pipe, block, sizeof block, &read, nullptr) && read > 0;
        if (ok) reply.append(block, read);
    }
    CloseHandle(pipe);
    return reply.substr(0, reply.find('\n'));
}

constexpr wchar_t kWindowsProgram[] = L"bench_pipe_windows.exe";
constexpr auto kWaitLimit = 15min;

struct Round : HideShowTimes {
    double hide_answer = 0;  // core: when the request was answered
    double show_answer = 0;
};

// Replies other than `ok`, each printed once per kind.
std::vector<std::string> g_odd_replies;

void note_reply(const char* line, const std::string& reply) {
    if (reply == R"({"type":"ok"})") return;
    const std::string entry = std::string(line) + " -> " + (reply.empty() ? "<no reply>" : reply);
    if (std::ranges::find(g_odd_replies, entry) == g_odd_replies.end()) g_odd_replies.push_back(entry);
}

Round core_round(const std::vector<HWND>& windows, bool& complete) {
    Round round;
    auto start = Clock::now();
    note_reply("hide", request(R"({"cmd":"hide"})"));
    round.hide_answer = ms_since(start);
    complete = wait_all(windows, false, kWaitLimit) && complete;
    round.hide = ms_since(start);
    start = Clock::now();
    note_reply("show", request(R"({"cmd":"show"})"));
    round.show_answer = ms_since(start);
    complete = wait_all(windows, true, kWaitLimit) && complete;
    round.show = ms_since(start);
    return round;
}

template <typename Field>
double median_of(const std::vector<Round>& rounds, Field field) {
    std::vector<double> values;
    for (const Round& round : rounds) values.push_back(field(round));
    return median(std::move(values));
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 2;
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 1;
    const int count = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3000;

    const fs::path folder = fs::temp_directory_path() / ("veilmark-bench-pipe-hiding-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(folder);
    const fs::path bin = veilmark::bench::own_dir();
    fs::copy_file(bin / "Veilmark.exe", folder / "Veilmark.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(bin / veilmark::bench::kBenchWindowsProgram, folder / kWindowsProgram,
                  fs::copy_options::overwrite_existing);
    // The second process's windows by a process rule; no notifications; the
    // version recorded, so that no settings program is started.
    std::ofstream(folder / "config.json")
        << R"({"version":"v3.0.0.0","app_version":"3.2.0",)"
           R"("setting":{"hide_current":false,"mute_after_hide":false,"freeze_after_hide":false},)"
           R"("notifications":{"on_start":false,"on_quit":false,"on_autostart":false,"on_hide":false,)"
           R"("on_show":false,"on_recovery_mismatch":false},)"
           R"("process_rules":[{"process":"bench_pipe_windows.exe","by_name":true}]})";

    int status = 0;
    {
        const auto opening = Clock::now();
        BenchWindowsProcess helper(folder / kWindowsProgram, count);
        if (!helper.ok()) {
            std::fprintf(stderr, "the second process opened %zu of %d windows\n", helper.windows().size(), count);
            return 1;
        }
        std::printf("%d windows opened in %.1f s\n", count, ms_since(opening) / 1000);
        std::fflush(stdout);
        Child core;
        if (!core.start(folder / "Veilmark.exe", L"", folder)) {
            std::fprintf(stderr, "cannot start Veilmark.exe\n");
            return 1;
        }
        const auto ready_by = Clock::now() + 30s;
        while (request(R"({"cmd":"get_status"})").find("\"type\":\"status\"") == std::string::npos) {
            if (Clock::now() >= ready_by) {
                std::fprintf(stderr, "Veilmark.exe does not answer on its pipe\n");
                return 1;
            }
            Sleep(50);
        }

        bool complete = true;
        std::vector<Round> bare;
        std::vector<Round> posted;
        std::vector<Round> core_rounds;
        using veilmark::bench::Giving;
        auto bare_rounds = [&] {
            bare.push_back(Round{veilmark::bench::bare_round(helper.windows(), kWaitLimit, complete, Giving::Wait)});
            posted.push_back(Round{veilmark::bench::bare_round(helper.windows(), kWaitLimit, complete, Giving::Post)});
        };
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                bare_rounds();
                core_rounds.push_back(core_round(helper.windows(), complete));
            } else {
                core_rounds.push_back(core_round(helper.windows(), complete));
                bare_rounds();
            }
        }

        auto hide = [](const Round& r) { return r.hide; };
        auto show = [](const Round& r) { return r.show; };
        auto total = [](const Round& r) { return r.total(); };
        auto figures = [&](const char* label, const std::vector<Round>& of) {
            std::printf("  %-30s hide %9.1f   show %9.1f   total %9.1f\n", label, median_of(of, hide),
                        median_of(of, show), median_of(of, total));
        };
        auto ratio = [&](const char* label, const std::vector<Round>& base) {
            std::printf("  %-30s hide %9.2f   show %9.2f   total %9.2f\n", label,
                        median_of(core_rounds, hide) / median_of(base, hide),
                        median_of(core_rounds, show) / median_of(base, show),
                        median_of(core_rounds, total) / median_of(base, total));
        };
        std::printf("hide + show of %d windows of another process, median of %d round(s) (ms)\n", count, rounds);
        figures("bare ShowWindow loop", bare);
        figures("bare ShowWindowAsync loop", posted);
        figures("Veilmark.exe, pipe requests", core_rounds);
        ratio("ratio (core / ShowWindow)", bare);
        ratio("ratio (core / ShowWindowAsync)", posted);
        std::printf("  %-30s hide %9.1f   show %9.1f   (the pipe's reply limit: 8000)\n", "answered after",
                    median_of(core_rounds, [](const Round& r) { return r.hide_answer; }),
                    median_of(core_rounds, [](const Round& r) { return r.show_answer; }));
        for (const std::string& odd : g_odd_replies) std::printf("  reply other than ok: %s\n", odd.c_str());
        if (!complete) std::printf("  not every window reached its state within fifteen minutes in some round\n");
        if (!complete || !g_odd_replies.empty()) status = 1;

        request(R"({"cmd":"quit"})");
        WaitForSingleObject(core.process, 30000);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
