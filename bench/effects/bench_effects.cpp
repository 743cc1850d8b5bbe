// Cost of a freeze or resume job through the effects worker, beside the bare
// work of the same job done directly: open the process, suspend or resume
// it, close the handle, and around a suspend the looks for a window of the
// process that every freeze makes (one before, two after). Both run 1,000
// jobs (alternating freeze and resume) against the same child process; the
// best of several rounds counts. The worker's pause between the two looks
// after a suspend is set to nothing here: it is a wait, not work.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "veilmark/core/effects/effects_worker.hpp"
#include "veilmark/core/effects/process_suspend.hpp"
#include "veilmark/core/targets/window_enumeration.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace veilmark;

constexpr int kJobs = 1000;
constexpr int kRounds = 9;

using NtProcessCall = LONG(NTAPI*)(HANDLE);

double per_job_us(Clock::duration total) { return std::chrono::duration<double, std::micro>(total).count() / kJobs; }

// The bare loop: what each job must do at the least.
Clock::duration bare_round(DWORD pid, NtProcessCall suspend, NtProcessCall resume) {
    const auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i) {
        HANDLE process = OpenProcess(PROCESS_SUSPEND_RESUME, FALSE, pid);
        if (!process) {
            std::fprintf(stderr, "OpenProcess failed: %lu\n", GetLastError());
            std::exit(1);
        }
        if (i % 2 == 0) {
            volatile bool showing = process_shows_window(pid);
            suspend(process);
            showing = process_shows_window(pid);
            showing = process_shows_window(pid);
            (void)showing;
        } else {
            resume(process);
        }
        CloseHandle(process);
    }
    return Clock::now() - start;
}

// The same jobs queued to a worker, until it has run them all.
Clock::duration worker_round(DWORD pid, const std::filesystem::path& data_dir) {
    auto stats = load_power_stats(data_dir);
    const auto counted_before = lock_power_stats(*stats)->stats.freeze_count;
    EffectsEnvironment environment = system_effects_environment();
    environment.recheck_after_suspend = std::chrono::milliseconds(0);
    auto worker = start_effects_worker(data_dir, stats, std::move(environment));
    if (!worker) {
        std::fprintf(stderr, "%s\n", worker.error().c_str());
        std::exit(1);
    }
    const auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i) {
        if (i % 2 == 0) worker->send(effect::Freeze{pid, false});
        else worker->send(effect::Unfreeze{pid, false});
    }
    stop_effects_worker(*worker);
    const auto elapsed = Clock::now() - start;
    const auto counted = lock_power_stats(*stats)->stats.freeze_count - counted_before;
    if (counted != kJobs / 2) {
        std::fprintf(stderr, "the worker counted %llu freezes, expected %d\n", static_cast<unsigned long long>(counted),
                     kJobs / 2);
        std::exit(1);
    }
    return elapsed;
}

// The two writes of stats.json that a round of the worker makes (the first
// change of the run at once, the rest at the stop), timed on their own.
Clock::duration statistics_saves(const std::filesystem::path& data_dir) {
    auto stats = load_power_stats(data_dir);
    const auto start = Clock::now();
    stats_freeze_started(*stats, 1);
    stats_freeze_started(*stats, 2);
    flush_power_stats(*stats);
    return Clock::now() - start;
}

}  // namespace

int main() {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::filesystem::path folder = std::filesystem::path(own).parent_path();
    std::wstring command = L"\"" + (folder / "bench_effects_child.exe").wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "cannot start the child: %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(child.hThread);

    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto suspend = reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSuspendProcess")));
    auto resume = reinterpret_cast<NtProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeProcess")));

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path data_dir =
        std::filesystem::path(temp) / ("veilmark-bench-effects-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(data_dir / "saves");

    // One warm-up of each, then rounds taken in turns.
    bare_round(child.dwProcessId, suspend, resume);
    worker_round(child.dwProcessId, data_dir);
    // Each round runs both back to back (in turns which goes first), so that
    // the load of the machine weighs on both alike; its ratio is one sample.
    std::vector<double> bare, through_worker, ratios, saves;
    for (int round = 0; round < kRounds; ++round) {
        double b = 0, w = 0;
        if (round % 2 == 0) {
            b = per_job_us(bare_round(child.dwProcessId, suspend, resume));
            w = per_job_us(worker_round(child.dwProcessId, data_dir));
        } else {
            w = per_job_us(worker_round(child.dwProcessId, data_dir));
            b = per_job_us(bare_round(child.dwProcessId, suspend, resume));
        }
        saves.push_back(per_job_us(statistics_saves(data_dir / "saves")));
        bare.push_back(b);
        through_worker.push_back(w);
        ratios.push_back(w / b);
    }
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hProcess);
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);

    const double best_bare = *std::min_element(bare.begin(), bare.end());
    const double best_worker = *std::min_element(through_worker.begin(), through_worker.end());
    std::sort(bare.begin(), bare.end());
    std::sort(through_worker.begin(), through_worker.end());
    std::sort(ratios.begin(), ratios.end());
    std::sort(saves.begin(), saves.end());
    std::printf("freeze/resume jobs: %d per round, %d rounds\n", kJobs, kRounds);
    std::printf("bare open+suspend/resume+close: best %.1f us/job, median %.1f us/job\n", best_bare, bare[kRounds / 2]);
    std::printf("through the effects worker:     best %.1f us/job, median %.1f us/job\n", best_worker,
                through_worker[kRounds / 2]);
    std::printf("  of which the two stats.json saves of a round: median %.1f us/job\n", saves[kRounds / 2]);
    std::printf("ratio worker/bare: of the bests %.3f, median of the rounds' ratios %.3f (aim: at most 1.2)\n",
                best_worker / best_bare, ratios[kRounds / 2]);
    return 0;
}
