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

#include "bench_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veilmark::bench::BenchWindowsProcess;
using veilmark::bench::Clock;
using veilmark::bench::median;
using veilmark::bench::ms_since;
using Round = veilmark::bench::HideShowTimes;

// This bounds each wait for every window to reach its state. A wait that runs out only clears
// `complete`, so a slow round still gives its timings.
constexpr auto kWaitLimit = 30s;

// This sink drops every EffectJob, so the engine's times cover no effect work.
struct NoEffects final : veilmark::EffectSink {
    void send(veilmark::EffectJob) override {}
};

// Runs trigger_hide and then show_all on one context, timing each from the call until every window
// reports its state. `hidden` gets the count that the hide outcome names. `complete` is only ever
// cleared, so it builds up over all rounds.
Round engine_round(veilmark::HidingContext& context, const std::vector<HWND>& windows, std::size_t& hidden,
                   bool& complete) {
    Round round;
    auto start = Clock::now();
    const veilmark::HideOutcome outcome = veilmark::trigger_hide(context, veilmark::TriggerSource::Hotkey);
    // The wait comes first in the && so that it still runs after an earlier failure; the other
    // order would skip the wait and time only the call.
    complete = veilmark::bench::wait_all(windows, false, kWaitLimit) && complete;
    round.hide = ms_since(start);
    // This is overwritten each round, so main checks the count from the last round only.
    hidden = outcome.hidden.size();
    start = Clock::now();
    veilmark::show_all(context, veilmark::TriggerSource::Hotkey);
    complete = veilmark::bench::wait_all(windows, true, kWaitLimit) && complete;
    round.show = ms_since(start);
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    // A rounds argument below 1, or one that is not a number (atoi gives 0), becomes 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {50, 200};

    // Naming the folder after the process id gives separate runs their own recovery.json.
    const fs::path data = fs::temp_directory_path() / ("veilmark-bench-hiding-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(data);

    std::printf("hide + restore of N windows of another process, median of %d rounds (ms)\n", rounds);
    std::printf("%6s  %10s %10s %10s  %10s %10s %10s  %6s  %12s\n", "N", "bare hide", "bare show", "bare", "eng hide",
                "eng show", "engine", "ratio", "engine/win");
    int status = 0;
    for (const int n : sizes) {
        BenchWindowsProcess helper(veilmark::bench::own_dir() / veilmark::bench::kBenchWindowsProgram, n);
        // A helper that opened any other number of windows would make the timings incomparable, so
        // this size is skipped with status 1.
        if (!helper.ok() || helper.windows().size() != static_cast<std::size_t>(n)) {
            std::printf("%6d  helper did not open its windows\n", n);
            status = 1;
            continue;
        }
        // Config, state and writer are built anew for each size, so nothing hidden at one size
        // carries into the next; the rule matches the helper by its image name.
        veilmark::Config config;
        config.process_rules = {veilmark::ProcessRule{.process = "bench_windows.exe", .by_name = true}};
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
        bool complete = true;
        // The warm-up timings are discarded, but the warm-up can still clear `complete` and set
        // `hidden`.
        veilmark::bench::bare_round(helper.windows(), kWaitLimit, complete);  // warm-up of both paths
        engine_round(context, helper.windows(), hidden, complete);
        // Both kinds of round end by showing every window and waiting for it, so each one starts
        // from all windows visible.
        for (int r = 0; r < rounds; ++r) {
            const Round b = veilmark::bench::bare_round(helper.windows(), kWaitLimit, complete);
            const Round e = engine_round(context, helper.windows(), hidden, complete);
            bare_hide.push_back(b.hide);
            bare_show.push_back(b.show);
            bare.push_back(b.total());
            engine_hide.push_back(e.hide);
            engine_show.push_back(e.show);
            engine.push_back(e.total());
        }
        if (!complete) {
            std::printf("%6d  not every window reached its state within 30 s in some round\n", n);
            status = 1;
        }
        if (hidden != static_cast<std::size_t>(n)) {
            std::printf("%6d  the engine hid %zu windows\n", n, hidden);
            status = 1;
        }
        // For example, a 120 ms engine median over a 40 ms bare median prints 3.00, and at N = 50
        // the last column prints 120 / 50 = 2.400 ms per window.
        const double ratio = median(engine) / median(bare);
        std::printf("%6d  %10.1f %10.1f %10.1f  %10.1f %10.1f %10.1f  %6.2f  %12.3f\n", n, median(bare_hide),
                    median(bare_show), median(bare), median(engine_hide), median(engine_show), median(engine), ratio,
                    median(engine) / n);
    }
    // The error_code overload means a failed cleanup neither throws nor changes the exit status.
    std::error_code ignored;
    fs::remove_all(data, ignored);
    return status;
}
