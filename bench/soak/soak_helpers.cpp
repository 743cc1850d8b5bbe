/*
 * Draws a sequence's helper roles from a seeded generator, starts each helper from its own copy of
 * a program, and keeps the per-helper state that the driver and the sampler share.
 * HelperSet::start fills helpers_ in plan order and stops at the first helper that fails to open
 * its windows or child, but it still keeps that helper in the set so that stop() clears it with
 * the rest. The quit, hang and hold methods set flags under the set's mutex. follow_hangs then
 * turns a pending hang request into a deadline once the heartbeat has moved. not_beating polls
 * heartbeat counters to tell which processes stand still.
 */
#include "soak_helpers.hpp"

#include <algorithm>
#include <thread>

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

// Both ends are included, so pick(random, 0, 1) yields 0 or 1 with equal odds.
int pick(std::mt19937_64& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Each char is widened to one wchar_t, so "fast" gives L"Soak-fast".
std::wstring title_of(const std::string& role) {
    const std::string title = "Soak-" + role;
    return std::wstring(title.begin(), title.end());
}

}  // namespace

// The draws happen in a fixed order, so a seed always gives the same plans. Four helpers are
// always planned, and the plain one is added when the last draw comes up 1.
std::vector<HelperPlan> random_helper_plans(std::mt19937_64& random) {
    std::vector<HelperPlan> plans;
    plans.push_back({.role = "fast", .windows = pick(random, 3, 8)});
    plans.push_back({.role = "tree", .windows = pick(random, 2, 4), .with_child = true});
    plans.push_back({.role = "slow",
                     .windows = pick(random, 40, 200),
                     .hide_delay = std::chrono::milliseconds(pick(random, 20, 120)),
                     .show_delay = std::chrono::milliseconds(pick(random, 20, 120))});
    plans.push_back({.role = "hung", .windows = pick(random, 2, 4)});
    if (pick(random, 0, 1) == 1) plans.push_back({.role = "plain", .windows = pick(random, 2, 6)});
    return plans;
}

WindowTally tally(const Helper& helper) {
    WindowTally result;
    for (HWND window : helper.busy->process_windows()) {
        ++result.total;
        if (IsWindowVisible(window)) ++result.visible;
    }
    return result;
}

// The lock is held for the whole start, including each helper's wait for its windows.
bool HelperSet::start(const std::vector<HelperPlan>& plans, const std::filesystem::path& program,
                      const std::filesystem::path& folder, std::string& error) {
    std::lock_guard hold(mutex_);
    for (const HelperPlan& plan : plans) {
        const std::filesystem::path copy = folder / plan.image();
        std::error_code copy_error;
        // overwrite_existing lets a copy left in the folder be replaced instead of failing the
        // start.
        std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, copy_error);
        if (copy_error) {
            error = "could not copy the helper to " + copy.string() + ": " + copy_error.message();
            return false;
        }
        Helper helper{.plan = plan};
        // A slow helper takes its show delay for each window as it opens them.
        const auto ready_limit = 60s + plan.windows * plan.show_delay * 3;
        // For a slow helper with 200 windows and a 120 ms show delay, the limit is 60 s + 200 ×
        // 360 ms = 132 s. Helpers without a delay get 60 s.
        helper.busy = std::make_unique<testing::BusyWindows>(
            title_of(plan.role), plan.windows,
            testing::BusyWindows::Options{
                .with_child = plan.with_child,
                .ready_limit = std::chrono::duration_cast<std::chrono::milliseconds>(ready_limit),
                .program = copy,
                .hide_delay = plan.hide_delay,
                .show_delay = plan.show_delay,
                .with_controls = true});
        if (!helper.busy->ready()) {
            error = "the " + plan.role + " helper did not open its " + std::to_string(plan.windows) + " windows";
            // The failed helper is still kept, so that stop() ends its process along with the
            // others.
            helpers_.push_back(std::move(helper));
            return false;
        }
        // Only plans with with_child (the tree role) wait for a child heartbeat.
        if (plan.with_child && !helper.busy->child_beating(10s)) {
            error = "the " + plan.role + " helper's child did not start";
            helpers_.push_back(std::move(helper));
            return false;
        }
        helpers_.push_back(std::move(helper));
    }
    return true;
}

void HelperSet::stop() {
    std::lock_guard hold(mutex_);
    for (Helper& helper : helpers_) helper.alive = false;
    helpers_.clear();  // each asks its helper to end and waits a bounded time
}

// Takes no lock and returns the first helper of that role. The pointer is invalidated by any later
// change to helpers_, such as stop().
Helper* HelperSet::find(const std::string& role) {
    const auto found = std::ranges::find_if(helpers_, [&](const Helper& h) { return h.plan.role == role; });
    return found == helpers_.end() ? nullptr : &*found;
}

std::vector<std::string> HelperSet::roles() const {
    std::vector<std::string> roles;
    for (const Helper& helper : helpers_) roles.push_back(helper.plan.role);
    return roles;
}

// running() is asked without the lock, which is taken only to clear the flag. alive only ever goes
// from true to false here.
void HelperSet::notice_ended() {
    for (Helper& helper : helpers_) {
        if (helper.alive && !helper.busy->running()) {
            std::lock_guard hold(mutex_);
            helper.alive = false;
        }
    }
}

void HelperSet::kill(Helper& helper) {
    std::lock_guard hold(mutex_);
    helper.alive = false;
    helper.busy->kill();
    // Its windowless child ends with the quit event.
    helper.busy->quit();
}

// alive stays true until notice_ended sees the process gone.
void HelperSet::quit(Helper& helper) {
    std::lock_guard hold(mutex_);
    helper.quit_asked = true;
    helper.busy->quit();
}

// Three cases. If a request is still unseen, it counts one more waiting hang. If a hang is under
// way, its end moves 8 s later. Otherwise the current heartbeat is recorded as the request point.
// The hang command is sent in every case.
void HelperSet::hang(Helper& helper) {
    std::lock_guard hold(mutex_);
    if (helper.hang_asked_at_beat) {
        ++helper.hangs_waiting;
    } else if (helper.hanging()) {
        // Taken after the hang under way: 8 s more.
        helper.hang_over_by += std::chrono::seconds(8);
    } else {
        helper.hang_asked_at_beat = helper.busy->heartbeat_count();
        helper.hangs_waiting = 1;
    }
    helper.busy->hang();
}

void HelperSet::follow_hangs() {
    // The helper's 8 s start once its main thread takes the request (within
    // 0.1 s of running); seen running now, the hang is over 10 s from now.
    std::lock_guard hold(mutex_);
    for (Helper& helper : helpers_) {
        // Three beats past the request mean the main thread has run since. With two requests
        // waiting, the deadline is now + 2 + 16 = 18 s.
        if (helper.hang_asked_at_beat && helper.busy->heartbeat_count() - *helper.hang_asked_at_beat >= 3) {
            helper.hang_asked_at_beat.reset();
            helper.hang_over_by = Clock::now() + std::chrono::seconds(2 + 8 * helper.hangs_waiting);
        }
    }
}

void HelperSet::hold_outside(Helper& helper, LONG beat) {
    std::lock_guard hold(mutex_);
    helper.held_outside_at_beat = beat;
}

void HelperSet::end_outside_hold(Helper& helper) {
    std::lock_guard hold(mutex_);
    helper.held_outside_at_beat.reset();
}

void HelperSet::set_self_hidden(Helper& helper, std::vector<HWND> windows) {
    std::lock_guard hold(mutex_);
    helper.self_hidden = std::move(windows);
}

// The baseline counts are read once. A counter that moves by 3 stays marked moved even if it is
// read later. With no beats, the first pass finds all moved and returns an empty list at once.
std::vector<std::string> not_beating(const std::vector<Beat>& beats, std::chrono::milliseconds within) {
    auto count = [](const Beat& beat) {
        return beat.child ? beat.busy->child_heartbeat_count() : beat.busy->heartbeat_count();
    };
    std::vector<LONG> start;
    for (const Beat& beat : beats) start.push_back(count(beat));
    std::vector<bool> moved(beats.size(), false);
    const auto deadline = Clock::now() + within;
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            if (!moved[i] && count(beats[i]) - start[i] >= 3) moved[i] = true;
            all = all && moved[i];
        }
        if (all || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> still;
    for (std::size_t i = 0; i < beats.size(); ++i)
        if (!moved[i]) still.push_back(beats[i].name + " (heartbeat " + std::to_string(count(beats[i])) + ")");
    return still;
}

void add_beats(std::vector<Beat>& beats, const Helper& helper, bool with_child) {
    // Both entries share the same BusyWindows pointer, which the Helper owns. The child flag picks
    // which counter count() reads.
    beats.push_back({helper.plan.role + " (pid " + std::to_string(helper.busy->pid()) + ")", helper.busy.get(), false});
    if (with_child && helper.busy->has_child())
        beats.push_back({helper.plan.role + "'s windowless child", helper.busy.get(), true});
}

std::vector<Beat> living_beats(HelperSet& helpers) {
    // Ended processes are marked first, so they are not reported as not beating.
    helpers.notice_ended();
    std::vector<Beat> beats;
    for (const Helper& helper : helpers.helpers())
        if (helper.alive) add_beats(beats, helper, !helper.quit_asked);
    return beats;
}

std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

}  // namespace veilmark::soak
