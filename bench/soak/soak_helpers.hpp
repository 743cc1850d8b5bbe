// The helper programs of one sequence, each a copy of busy_window_helper
// under an image name of its own in the core folder, in a role:
//   fast   a few windows, quick
//   tree   a few windows and a windowless child with a heartbeat of its own
//   slow   40-200 windows that each take 20-120 ms to hide and to show
//   hung   a few windows; the step "hang" makes them stop responding for 8 s
//   plain  (some sequences) a few more windows
// Every helper can open and close one more window.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core_process.hpp"
#include "soak_report.hpp"

namespace veilmark::soak {

struct HelperPlan {
    std::string role;
    int windows = 0;
    std::chrono::milliseconds hide_delay{0};
    std::chrono::milliseconds show_delay{0};
    bool with_child = false;
    std::string image() const { return "soak-" + role + ".exe"; }
};

// The roles and sizes of a sequence's helpers, from its seed.
std::vector<HelperPlan> random_helper_plans(std::mt19937_64& random);

struct Helper {
    HelperPlan plan;
    std::unique_ptr<testing::BusyWindows> busy;
    // Changed by the driver's thread with the set's lock held; the sampler
    // reads them with it held.
    bool alive = true;        // neither killed nor seen ended
    bool quit_asked = false;  // told to end (a frozen one ends once it runs again)
    // A hang asked for: the heartbeat at the request, until the helper is
    // seen running after it (a frozen helper hangs once it runs again), then
    // the time by which the hang is surely over.
    std::optional<LONG> hang_asked_at_beat;
    int hangs_waiting = 0;  // asked for since; each is 8 s more
    Clock::time_point hang_over_by{};
    bool hanging() const { return hang_asked_at_beat.has_value() || Clock::now() < hang_over_by; }
    // Held suspended by another tool (the soak, as such a tool): the
    // heartbeat it stands at. Core's freezes only add to that suspension,
    // so the heartbeat must not move until the tool lets go.
    std::optional<LONG> held_outside_at_beat;
    // Windows its program hid itself; core must never show them back.
    std::vector<HWND> self_hidden;
};

// How many of a helper's windows (the extra one too) exist and show.
struct WindowTally {
    std::size_t total = 0;
    std::size_t visible = 0;
    bool all_visible() const { return visible == total; }
};
WindowTally tally(const Helper& helper);

class HelperSet {
public:
    // Starts each helper from a copy of `program` in `folder`; false (with
    // the reason) when one did not open its windows in time.
    bool start(const std::vector<HelperPlan>& plans, const std::filesystem::path& program,
               const std::filesystem::path& folder, std::string& error);
    // Ends every helper (asked first, killed if need be; bounded).
    void stop();

    std::vector<Helper>& helpers() { return helpers_; }
    Helper* find(const std::string& role);
    std::vector<std::string> roles() const;
    std::mutex& lock() { return mutex_; }

    // Helpers whose process has ended are marked so (driver's thread).
    void notice_ended();
    void kill(Helper& helper);
    void quit(Helper& helper);
    // Makes the helper's windows stop responding for 8 s.
    void hang(Helper& helper);
    // Starts the clock of asked hangs of helpers seen running since.
    void follow_hangs();
    // Another tool holds the helper suspended, its heartbeat standing at
    // `beat`; from then until end_outside_hold the sampler sees to it that
    // the heartbeat stays there, and looks for nothing else in it.
    void hold_outside(Helper& helper, LONG beat);
    void end_outside_hold(Helper& helper);
    // The windows its program has hidden itself (none: it holds none now).
    void set_self_hidden(Helper& helper, std::vector<HWND> windows);

private:
    std::mutex mutex_;
    std::vector<Helper> helpers_;
};

// Which of the given counters move by at least 3 within `within`: read
// them now, then poll. Returns the names of those that did not move.
struct Beat {
    std::string name;
    const testing::BusyWindows* busy;
    bool child;
};
std::vector<std::string> not_beating(const std::vector<Beat>& beats, std::chrono::milliseconds within);
// The heartbeat of a helper, and of its windowless child when `with_child`
// and it has one.
void add_beats(std::vector<Beat>& beats, const Helper& helper, bool with_child);
// The heartbeats of every living helper (and of its child).
std::vector<Beat> living_beats(HelperSet& helpers);
// Names as one list: "a, b, c".
std::string listed(const std::vector<std::string>& names);

}  // namespace veilmark::soak
