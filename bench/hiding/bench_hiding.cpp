// Hiding and restoring N windows of a second process through the engine
// (trigger_hide by a process rule, then show_all: enumeration, selection,
// one recovery.json write each way, the posted show commands and the wait
// until every window reports its new state), beside a bare loop of the same
// ShowWindow calls over the same windows (SW_HIDE over all, then SW_SHOW
// over all, each until every window reports it). Several rounds per size,
// alternating, the median printed with the ratio.
//
//   bench_hiding [rounds, default 5] [sizes..., default 50 200]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct NoEffects final : veilmark::EffectSink {
    void send(veilmark::EffectJob) override {}
};

fs::path own_dir() {
    wchar_t buffer[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(buffer).parent_path();
}

class WindowsProcess {
public:
    explicit WindowsProcess(int count) {
        const std::wstring base = L"veilmark-bench-hiding-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(count);
        ready_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-ready").c_str());
        quit_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-quit").c_str());
        std::wstring command = L"\"" + (own_dir() / L"bench_hiding_windows.exe").wstring() + L"\" " +
                               std::to_wstring(count) + L" " + base + L"-ready " + base + L"-quit";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        const HANDLE waits[] = {ready_, process_};
        ok_ = WaitForMultipleObjects(2, waits, FALSE, 60000) == WAIT_OBJECT_0;
        EnumWindows(collect, reinterpret_cast<LPARAM>(this));
    }
    ~WindowsProcess() {
        SetEvent(quit_);
        if (process_ && WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
        for (HANDLE h : {process_, ready_, quit_})
            if (h) CloseHandle(h);
    }
    bool ok() const { return ok_; }
    const std::vector<HWND>& windows() const { return windows_; }

private:
    static BOOL CALLBACK collect(HWND window, LPARAM param) {
        auto* self = reinterpret_cast<WindowsProcess*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (pid == self->pid_ && std::wstring(name) == L"VeilmarkBenchWindow") self->windows_.push_back(window);
        return TRUE;
    }
    HANDLE ready_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    bool ok_ = false;
    std::vector<HWND> windows_;
};

bool all_visible(const std::vector<HWND>& windows, bool visible) {
    return std::ranges::all_of(windows, [&](HWND w) { return (IsWindowVisible(w) != FALSE) == visible; });
}

void wait_all(const std::vector<HWND>& windows, bool visible) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!all_visible(windows, visible) && Clock::now() < deadline) Sleep(1);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Round {
    double hide = 0;
    double show = 0;
    double total() const { return hide + show; }
};

Round bare_round(const std::vector<HWND>& windows) {
    Round round;
    auto start = Clock::now();
    for (HWND w : windows) ShowWindow(w, SW_HIDE);
    wait_all(windows, false);
    round.hide = ms_since(start);
    start = Clock::now();
    for (HWND w : windows) ShowWindow(w, SW_SHOW);
    wait_all(windows, true);
    round.show = ms_since(start);
    return round;
}

Round engine_round(veilmark::HidingContext& context, const std::vector<HWND>& windows, std::size_t& hidden) {
    Round round;
    auto start = Clock::now();
    const veilmark::HideOutcome outcome = veilmark::trigger_hide(context, veilmark::TriggerSource::Hotkey);
    wait_all(windows, false);
    round.hide = ms_since(start);
    hidden = outcome.hidden.size();
    start = Clock::now();
    veilmark::show_all(context, veilmark::TriggerSource::Hotkey);
    wait_all(windows, true);
    round.show = ms_since(start);
    return round;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {50, 200};

    const fs::path data = fs::temp_directory_path() / ("veilmark-bench-hiding-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(data);

    std::printf("hide + restore of N windows of another process, median of %d rounds (ms)\n", rounds);
    std::printf("%6s  %10s %10s %10s  %10s %10s %10s  %6s  %12s\n", "N", "bare hide", "bare show", "bare", "eng hide",
                "eng show", "engine", "ratio", "engine/win");
    int status = 0;
    for (const int n : sizes) {
        WindowsProcess helper(n);
        if (!helper.ok() || helper.windows().size() != static_cast<std::size_t>(n)) {
            std::printf("%6d  helper did not open its windows\n", n);
            status = 1;
            continue;
        }
        veilmark::Config config;
        config.process_rules = {veilmark::ProcessRule{.process = "bench_hiding_windows.exe", .by_name = true}};
        config.setting.hide_current = false;
        config.setting.mute_after_hide = false;
        veilmark::HiddenState state;
        NoEffects effects;
        veilmark::Notifier notifier;
        veilmark::RecoveryWriter writer(data / "recovery.json");
        auto windows = veilmark::make_system_window_ops();
        auto processes = veilmark::make_system_process_queries();
        veilmark::HidingContext context{config, state, effects, notifier, writer, *windows, *processes, {}};

        std::vector<double> bare_hide, bare_show, bare, engine_hide, engine_show, engine;
        std::size_t hidden = 0;
        bare_round(helper.windows());  // warm-up of both paths
        engine_round(context, helper.windows(), hidden);
        for (int r = 0; r < rounds; ++r) {
            const Round b = bare_round(helper.windows());
            const Round e = engine_round(context, helper.windows(), hidden);
            bare_hide.push_back(b.hide);
            bare_show.push_back(b.show);
            bare.push_back(b.total());
            engine_hide.push_back(e.hide);
            engine_show.push_back(e.show);
            engine.push_back(e.total());
        }
        if (hidden != static_cast<std::size_t>(n)) {
            std::printf("%6d  the engine hid %zu windows\n", n, hidden);
            status = 1;
        }
        const double ratio = median(engine) / median(bare);
        std::printf("%6d  %10.1f %10.1f %10.1f  %10.1f %10.1f %10.1f  %6.2f  %12.3f\n", n, median(bare_hide),
                    median(bare_show), median(bare), median(engine_hide), median(engine_show), median(engine), ratio,
                    median(engine) / n);
    }
    std::error_code ignored;
    fs::remove_all(data, ignored);
    return status;
}
