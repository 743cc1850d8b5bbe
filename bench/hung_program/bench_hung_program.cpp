// The hotkey pressed again and again over the windows of a program that
// does not answer (a window that will not hide makes people press again):
// every press gives each window one more command that its program holds,
// and core keeps what it knows of each window until the program has carried
// them out. What one press (the hotkey's toggle: hide, then show all, and
// so on) and one look of the agent's follow-up cost at presses 1, 10, 50 and
// 100, each beside the same at press 1, as a ratio: the cost of a press
// must not grow with the presses before it.
//
// The desktop is the engine tests' fake (its time is its own, so a hide's
// wait for windows that never come round costs only the engine's work):
// 200 windows of one program, busy with one message for good.
//
//   bench_hung_program [windows, default 200] [presses, default 100] [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../libs/core/tests/hiding/fake_desktop.hpp"
#include "bench_timing.hpp"
#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/left_in_doubt.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/log/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using veilmark::bench::Clock;
using veilmark::bench::median;
using veilmark::bench::ms_since;

constexpr int kReported[] = {1, 10, 50, 100};

struct Costs {
    std::vector<double> press;  // by press, 1-based
    std::vector<double> look;
};

// One run: `presses` presses of the hotkey, each followed by the agent's
// follow-up for a second of the desktop's time; the first look after each
// press is timed.
Costs run(int windows, int presses, const fs::path& folder) {
    using namespace veilmark;
    testing::Events events;
    testing::FakeDesktop desktop(events);
    testing::FakeProcesses processes;
    testing::RecordingSink sink(events);
    RecoveryWriter writer(folder / "recovery.json");
    auto toasts = make_toast_queue();
    Config config;
    config.process_rules = {ProcessRule{.process = "busy.exe", .by_name = true}};
    config.setting.hide_current = false;
    HiddenState state;
    HidingContext context{config, state, sink, toasts.first, writer, desktop, processes, {}};

    constexpr std::uint32_t kPid = 10;
    processes.processes[kPid] = testing::FakeProcess{1010, "C:\\apps\\busy.exe", 0};
    desktop.set_path(kPid, "C:\\apps\\busy.exe");
    for (int i = 0; i < windows; ++i)
        desktop.add({.hwnd = 1000 + i, .pid = kPid, .title = "window " + std::to_string(i)});
    desktop.hang(kPid);

    Costs costs;
    for (int press = 1; press <= presses; ++press) {
        auto start = Clock::now();
        toggle_hidden(context, TriggerSource::Hotkey);
        costs.press.push_back(ms_since(start));
        events.clear();
        // The agent's follow-up, soon after the press.
        for (int look = 0; look < 3; ++look) {
            desktop.pause(look == 0 ? 200ms : 400ms);
            start = Clock::now();
            state.on_their_way.look_at_all(desktop);
            let_go_of_windows_left_in_doubt(state, desktop);
            settle_held_effects(context);
            if (look == 0) costs.look.push_back(ms_since(start));
        }
        while (toasts.second.try_receive()) {}
    }
    return costs;
}

}  // namespace

int main(int argc, char** argv) {
    const int windows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int presses = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    veilmark::set_log_level(veilmark::LogLevel::Error);
    const fs::path folder =
        fs::temp_directory_path() /
        ("veilmark-bench-hung-" + std::to_string(Clock::now().time_since_epoch().count() % 1'000'000'007));
    fs::create_directories(folder);

    std::vector<Costs> all;
    for (int round = 0; round < rounds; ++round) all.push_back(run(windows, presses, folder));
    fs::remove_all(folder);

    std::printf("%d windows of a program busy with one message for good, the hotkey (hide, then show all,\n"
                "and so on) pressed %d times; median of %d runs (ms); ratio: beside press 1, and beside\n"
                "the first press of the same kind (press 1 hides, press 2 shows)\n",
                windows, presses, rounds);
    std::printf("%6s %5s  %9s %7s %7s  %9s %7s %7s\n", "press", "kind", "press ms", "ratio", "kind", "look ms",
                "ratio", "kind");
    auto at = [&](auto member, int press) {
        std::vector<double> values;
        for (const Costs& costs : all) values.push_back((costs.*member)[static_cast<std::size_t>(press - 1)]);
        return median(values);
    };
    int status = 0;
    for (const int press : kReported) {
        if (press > presses) continue;
        const int first_of_kind = press % 2 == 1 || presses < 2 ? 1 : 2;
        const double p = at(&Costs::press, press);
        const double l = at(&Costs::look, press);
        const double ratios[] = {p / at(&Costs::press, 1), p / at(&Costs::press, first_of_kind),
                                 l / at(&Costs::look, 1), l / at(&Costs::look, first_of_kind)};
        std::printf("%6d %5s  %9.3f %7.2f %7.2f  %9.3f %7.2f %7.2f\n", press, press % 2 == 1 ? "hide" : "show", p,
                    ratios[0], ratios[1], l, ratios[2], ratios[3]);
        if (std::ranges::any_of(ratios, [](double ratio) { return ratio > 3; })) status = 1;
    }
    std::printf("aim: every ratio at most 3 (%s)\n", status == 0 ? "met" : "NOT met");
    return status;
}
