// Fakes for the hide engine's tests: a desktop of windows whose programs
// act on show commands at once or at their own pace, one message after
// another, and which reports every change of a window's visibility as the
// system does; processes with creation times and paths; an effects queue
// that records its jobs. Window commands, jobs and recovery writes land in
// one shared event list, so a test can read their order.
//
// A program may be held, as the system holds one: suspended (by core's
// freeze or by another tool) or hung (busy with one message of its own).
// A held program carries out nothing, not even the message it was in the
// middle of, until it runs again. Whether it answers is what the system
// can see of it: a program stops answering once it has been busy with one
// message for kHungAfter (whether it then hangs, is held suspended or
// merely takes that long); one suspended while it waited for its messages
// still answers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/hiding/commands_on_their_way.hpp"
#include "veilmark/core/hiding/process_queries.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark::testing {

using Events = std::vector<std::string>;

inline std::string command_name(ShowCommand command) {
    switch (command) {
        case ShowCommand::Hide: return "hide";
        case ShowCommand::Maximize: return "maximize";
        case ShowCommand::Show: return "show";
        case ShowCommand::ShowMinNoActive: return "minnoactive";
        case ShowCommand::ShowAsItIs: return "showasitis";
        case ShowCommand::Restore: return "restore";
    }
    return "?";
}

struct FakeWindow {
    std::int64_t hwnd = 0;
    std::uint32_t pid = 0;
    std::string title;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    std::int64_t owner = 0;
    // The last change of its visibility was one of core's commands landing
    // (not the program's own).
    bool changed_by_core = false;
};

class FakeDesktop final : public WindowOps {
public:
    explicit FakeDesktop(Events& events) : events_(events) {}

    FakeWindow& add(FakeWindow window) {
        order_.push_back(window.hwnd);
        return windows_[window.hwnd] = std::move(window);
    }
    void close(std::int64_t hwnd) {
        windows_.erase(hwnd);
        std::erase(order_, hwnd);
    }
    FakeWindow& operator[](std::int64_t hwnd) { return windows_.at(hwnd); }
    // The program's path as the enumeration reports it.
    void set_path(std::uint32_t pid, std::string path) { paths_[pid] = std::move(path); }

    // A busy program acts on each command `delay` after the one before.
    void set_delay(std::uint32_t pid, std::chrono::milliseconds delay) { delays_[pid] = delay; }

    // How long a program may be busy with one message before the system
    // counts it as not answering.
    static constexpr std::chrono::seconds kHungAfter{5};

    // A program that will not stay hidden: each of the next `times` hides
    // of the window it undoes the moment it lands, showing the window
    // normal again, unless another command of core's to the window is
    // still queued behind the hide.
    void fight_hides(std::int64_t hwnd, int times) { fights_[hwnd] = times; }
    // A program that shows its window again `show_after` each of the next
    // `times` hides of it has landed, and hides and shows it at once (as
    // programs do to refresh their taskbar button) `toggle_after` later. It
    // does neither while a command of core's to the window is still queued.
    void toggle_after_hides(std::int64_t hwnd, int times, std::chrono::milliseconds show_after,
                            std::chrono::milliseconds toggle_after) {
        toggles_[hwnd] = Toggle{times, show_after, toggle_after};
    }
    // The program itself shows or hides the window, whenever the test says:
    // also while core's commands to it wait in its queue (a long message's
    // handler, or a message sent to it, which is served before posted ones),
    // and from within the message it hangs in.
    void program_shows(std::int64_t hwnd, bool visible) {
        FakeWindow& w = windows_.at(hwnd);
        if (w.visible == visible) return;
        w.visible = visible;
        w.changed_by_core = false;
        reports.push_back({hwnd, visible, now()});
    }
    bool fights_the_next_hide(std::int64_t hwnd) const {
        const auto fight = fights_.find(hwnd);
        return fight != fights_.end() && fight->second > 0;
    }
    bool toggles_after_the_next_hide(std::int64_t hwnd) const {
        const auto toggle = toggles_.find(hwnd);
        return toggle != toggles_.end() && toggle->second.times > 0;
    }
    // Held suspended: by core's freeze or by another tool.
    bool frozen(std::uint32_t pid) const { return holds_.contains(pid) && holds_.at(pid).suspended; }
    // Held hung: busy with one message of its own.
    bool hung(std::uint32_t pid) const { return holds_.contains(pid) && holds_.at(pid).hung; }

    // Some program has begun carrying out commands it has not finished, or
    // means to change a window of its own (a held program's commands not
    // begun yet aside).
    bool commands_queued() const { return !scheduled_.empty() || !program_actions_.empty(); }
    // A command of core's to the window waits in its program.
    bool commands_queued_for(std::int64_t hwnd) const {
        if (std::ranges::any_of(scheduled_, [&](const Scheduled& s) { return s.hwnd == hwnd; })) return true;
        return std::ranges::any_of(holds_, [&](const auto& program) {
            return std::ranges::any_of(program.second.commands, [&](const auto& queued) { return queued.first == hwnd; });
        });
    }

    // Suspends the program, and lets it run again (unless it is also hung):
    // it then carries out what it was in the middle of and what it was
    // given meanwhile, at its pace.
    void freeze(std::uint32_t pid) { hold(pid).suspended = true; }
    void thaw(std::uint32_t pid) { release(pid, &Hold::suspended); }
    // The program starts a message of its own that it does not finish until
    // woken: it carries out nothing meanwhile, but may change its windows
    // from within that message (program_shows).
    void hang(std::uint32_t pid) {
        Hold& held = hold(pid);
        if (!held.hung) held.hung_since = waited;
        held.hung = true;
    }
    void wake(std::uint32_t pid) { release(pid, &Hold::hung); }

    std::int64_t foreground_window = 0;
    std::chrono::milliseconds waited{0};
    // How long each question about a window takes (a busy machine).
    std::chrono::milliseconds query_cost{0};
    // Called before each command is given.
    std::function<void(std::int64_t hwnd)> before_show;
    // Called at the end of each pause, as a message that another program
    // sends to the waiting thread is served.
    std::function<void()> during_pause;
    // Called once the window list has been read (programs go on meanwhile).
    std::function<void()> after_enumerate;
    // What the system reports of the windows: each change of visibility,
    // dated when it happened, in the order the changes happened.
    struct Report {
        std::int64_t hwnd = 0;
        bool visible = false;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Report> reports;
    // How the reports are dated: 0, exactly when the change happened; else
    // as the agent dates the system's reports, by a tick count of this step
    // read when the change happened and again when the report is handled
    // (so off by up to one step either way). `tick_phase` places the steps.
    // Either way the agent allows kReportTolerance, as it must for the
    // system's tick.
    std::chrono::milliseconds report_tick{0};
    std::chrono::milliseconds tick_phase{0};
    // The time of a report as the agent takes it, handled now.
    ReportTime dated(const Report& report) {
        if (report_tick.count() == 0) return ReportTime{report.at, kReportTolerance};
        auto tick_count = [&](std::chrono::steady_clock::time_point t) {
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) + tick_phase;
            return since - since % report_tick;
        };
        const auto handled = now();
        return ReportTime{handled - (tick_count(handled) - tick_count(report.at)), kReportTolerance};
    }

    bool exists(std::int64_t hwnd) override {
        if (query_cost.count() > 0) advance(query_cost);
        return windows_.contains(hwnd);
    }
    std::uint32_t process_id(std::int64_t hwnd) override {
        return exists(hwnd) ? windows_[hwnd].pid : 0;
    }
    bool visible(std::int64_t hwnd) override { return exists(hwnd) && windows_[hwnd].visible; }
    bool minimized(std::int64_t hwnd) override { return exists(hwnd) && windows_[hwnd].minimized; }
    bool maximized(std::int64_t hwnd) override { return exists(hwnd) && windows_[hwnd].maximized; }
    // What the system sees: a program busy with one message for
    // kHungAfter does not answer, held or not; one held suspended while it
    // waited for its messages does.
    bool answering(std::int64_t hwnd) override {
        if (!exists(hwnd)) return true;
        const std::uint32_t pid = windows_[hwnd].pid;
        // Busy since the message it is in the middle of began: one of core's
        // commands, or its own that it hangs in.
        std::optional<std::chrono::milliseconds> busy_since;
        const auto current = std::ranges::min_element(scheduled_, {}, [&](const Scheduled& s) {
            return s.pid == pid ? s.due : std::chrono::milliseconds::max();
        });
        if (current != scheduled_.end() && current->pid == pid && current->start <= waited) busy_since = current->start;
        if (const auto held = holds_.find(pid); held != holds_.end() && held->second.hung)
            busy_since = std::min(busy_since.value_or(held->second.hung_since), held->second.hung_since);
        return !busy_since || waited - *busy_since < kHungAfter;
    }

    void show(std::int64_t hwnd, ShowCommand command) override {
        if (before_show) before_show(hwnd);
        events_.push_back(command_name(command) + " " + std::to_string(hwnd));
        if (!windows_.contains(hwnd)) return;
        carry_out(hwnd, command);
    }

    std::vector<WindowInfo> enumerate() override {
        events_.push_back("enumerate");
        std::vector<WindowInfo> list;
        for (const std::int64_t hwnd : order_) {
            const FakeWindow& w = windows_[hwnd];
            if (w.owner != 0) continue;
            const std::string path = paths_.contains(w.pid) ? paths_[w.pid] : "";
            const std::size_t slash = path.find_last_of('\\');
            list.push_back(WindowInfo{w.title, w.hwnd, slash == std::string::npos ? path : path.substr(slash + 1),
                                      w.pid, path, w.visible});
        }
        if (after_enumerate) after_enumerate();
        return list;
    }
    std::int64_t foreground() override { return foreground_window; }
    std::vector<OwnedWindow> owned_visible_windows() override {
        std::vector<OwnedWindow> owned;
        for (const std::int64_t hwnd : order_) {
            const FakeWindow& w = windows_[hwnd];
            if (w.owner != 0 && w.visible) owned.push_back({w.hwnd, w.owner});
        }
        return owned;
    }
    std::unordered_set<std::uint32_t> processes_showing_windows() override {
        std::unordered_set<std::uint32_t> pids;
        for (const auto& [hwnd, w] : windows_)
            if (w.visible) pids.insert(w.pid);
        return pids;
    }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point{} + waited; }
    void pause(std::chrono::milliseconds duration) override { advance(duration); }

private:
    // Time goes on; the busy programs act on what is due by then, each
    // change at its own moment, the earliest first. Held programs wait.
    void advance(std::chrono::milliseconds duration) {
        const std::chrono::milliseconds until = waited + duration;
        auto due_unless_held = [&](std::uint32_t pid, std::chrono::milliseconds due) {
            return holds_.contains(pid) ? std::chrono::milliseconds::max() : due;
        };
        for (;;) {
            const auto command = std::ranges::min_element(
                scheduled_, {}, [&](const Scheduled& s) { return due_unless_held(s.pid, s.due); });
            const auto action = std::ranges::min_element(
                program_actions_, {}, [&](const ProgramAction& a) { return due_unless_held(a.pid, a.due); });
            const bool command_ready = command != scheduled_.end() && !holds_.contains(command->pid);
            const bool action_ready = action != program_actions_.end() && !holds_.contains(action->pid);
            const bool command_next = command_ready && (!action_ready || command->due <= action->due);
            if (command_next && command->due <= until) {
                waited = std::max(waited, command->due);
                const Scheduled due = *command;
                scheduled_.erase(command);
                apply(due.hwnd, due.command);
            } else if (!command_next && action_ready && action->due <= until) {
                waited = std::max(waited, action->due);
                const ProgramAction due = *action;
                program_actions_.erase(action);
                act(due);
            } else {
                break;
            }
        }
        waited = until;
        if (during_pause) during_pause();
    }
    // A program's own change of its window (never while it is held),
    // unless core's commands to it are still queued.
    struct ProgramAction {
        std::chrono::milliseconds due;
        std::uint32_t pid;
        std::int64_t hwnd;
        bool toggle;  // hides and shows it, else shows it
    };
    void act(const ProgramAction& action) {
        if (!windows_.contains(action.hwnd) || commands_queued_for(action.hwnd)) return;
        if (action.toggle) program_shows(action.hwnd, false);
        program_shows(action.hwnd, true);
    }
    // At once, or after the one before by the program's time for a message;
    // a held program only once it runs again.
    void carry_out(std::int64_t hwnd, ShowCommand command) {
        if (!windows_.contains(hwnd)) return;
        const std::uint32_t pid = windows_[hwnd].pid;
        if (auto held = holds_.find(pid); held != holds_.end()) {
            held->second.commands.emplace_back(hwnd, command);
            return;
        }
        if (auto it = delays_.find(pid); it != delays_.end()) {
            auto& last = last_due_[pid];
            const auto start = std::max(last, waited);
            last = start + it->second;
            scheduled_.push_back({last, start, pid, hwnd, command});
            return;
        }
        apply(hwnd, command);
    }

    // Why a program is held, since when, and what it was given meanwhile.
    struct Hold {
        bool suspended = false;
        bool hung = false;
        std::chrono::milliseconds since{0};
        std::chrono::milliseconds hung_since{0};
        std::vector<std::pair<std::int64_t, ShowCommand>> commands;
    };
    Hold& hold(std::uint32_t pid) {
        const auto [it, added] = holds_.try_emplace(pid);
        if (added) it->second.since = waited;
        return it->second;
    }
    // Lets go of one reason; once none is left, the program goes on where
    // it was: what it had begun or scheduled moves on by the time it was
    // held, and what it was given meanwhile follows.
    void release(std::uint32_t pid, bool Hold::*reason) {
        const auto it = holds_.find(pid);
        if (it == holds_.end()) return;
        it->second.*reason = false;
        if (it->second.suspended || it->second.hung) return;
        const Hold held = std::move(it->second);
        holds_.erase(it);
        const auto stood = waited - held.since;
        for (Scheduled& s : scheduled_) {
            if (s.pid != pid) continue;
            if (s.start > held.since) s.start += stood;
            s.due += stood;
        }
        for (ProgramAction& a : program_actions_)
            if (a.pid == pid) a.due += stood;
        if (auto last = last_due_.find(pid); last != last_due_.end() && last->second > held.since)
            last->second += stood;
        for (const auto& [hwnd, command] : held.commands) carry_out(hwnd, command);
    }
    void apply(std::int64_t hwnd, ShowCommand command) {
        if (!windows_.contains(hwnd)) return;
        FakeWindow& w = windows_[hwnd];
        const bool was_visible = w.visible;
        switch (command) {
            case ShowCommand::Hide: w.visible = false; break;
            case ShowCommand::Show: w.visible = true; break;
            case ShowCommand::Restore: w.visible = true; w.minimized = false; w.maximized = false; break;
            case ShowCommand::Maximize: w.visible = true; w.minimized = false; w.maximized = true; break;
            case ShowCommand::ShowMinNoActive: w.visible = true; w.minimized = true; break;
            case ShowCommand::ShowAsItIs: w.visible = true; break;
        }
        if (w.visible == was_visible) return;
        w.changed_by_core = true;
        reports.push_back({hwnd, w.visible, now()});
        if (auto toggle = toggles_.find(hwnd); !w.visible && toggle != toggles_.end() && toggle->second.times > 0) {
            --toggle->second.times;
            const auto shown = waited + toggle->second.show_after;
            program_actions_.push_back({shown, w.pid, hwnd, false});
            program_actions_.push_back({shown + toggle->second.toggle_after, w.pid, hwnd, true});
        }
        if (auto fight = fights_.find(hwnd);
            !w.visible && fight != fights_.end() && fight->second > 0 && !commands_queued_for(hwnd)) {
            --fight->second;
            w.visible = true;
            w.minimized = false;
            w.changed_by_core = false;
            reports.push_back({hwnd, true, now()});
        }
    }

    struct Scheduled {
        std::chrono::milliseconds due;
        std::chrono::milliseconds start;  // when the program took it up
        std::uint32_t pid;
        std::int64_t hwnd;
        ShowCommand command;
    };
    Events& events_;
    std::map<std::uint32_t, std::chrono::milliseconds> delays_;
    std::map<std::uint32_t, std::chrono::milliseconds> last_due_;
    std::vector<Scheduled> scheduled_;
    std::map<std::int64_t, FakeWindow> windows_;
    std::vector<std::int64_t> order_;
    std::map<std::uint32_t, std::string> paths_;
    std::map<std::uint32_t, Hold> holds_;
    std::map<std::int64_t, int> fights_;
    struct Toggle {
        int times = 0;
        std::chrono::milliseconds show_after;
        std::chrono::milliseconds toggle_after;
    };
    std::map<std::int64_t, Toggle> toggles_;
    std::vector<ProgramAction> program_actions_;
};

struct FakeProcess {
    std::int64_t created_at = 0;  // 0: gone
    std::string path;
    std::uint32_t parent = 0;
};

class FakeProcesses final : public ProcessQueries {
public:
    std::map<std::uint32_t, FakeProcess> processes;
    std::uint32_t own_pid = 1;

    std::int64_t created_at(std::uint32_t pid) override {
        return processes.contains(pid) ? processes[pid].created_at : 0;
    }
    bool identity_matches(std::int64_t expected, std::uint32_t pid) override {
        const std::int64_t now = created_at(pid);
        return now != 0 && (expected == 0 || expected == now);
    }
    std::string image_path(std::uint32_t pid) override {
        return processes.contains(pid) ? processes[pid].path : "";
    }
    std::string name(std::uint32_t pid) override {
        const std::string path = image_path(pid);
        return path.substr(path.find_last_of('\\') + 1);
    }
    ProcessSnapshot snapshot() override {
        ProcessSnapshot snapshot;
        for (const auto& [pid, process] : processes) {
            snapshot.names[pid] = name(pid);
            snapshot.parents.push_back({pid, process.parent});
        }
        return snapshot;
    }
    ProcessScopeSystem scope_system() override {
        return ProcessScopeSystem{
            .image_path = [this](std::uint32_t pid) { return image_path(pid); },
            .start_time = [this](std::uint32_t pid) -> std::optional<std::int64_t> {
                if (!processes.contains(pid)) return std::nullopt;
                return processes[pid].created_at;
            },
            .own_pid = own_pid};
    }
};

// Records every job as a short text in the shared event list.
class RecordingSink final : public EffectSink {
public:
    explicit RecordingSink(Events& events) : events_(events) {}
    std::vector<EffectJob> jobs;
    // Called before each job is recorded.
    std::function<void(const EffectJob&)> before_send;

    void send(EffectJob job) override {
        if (before_send) before_send(job);
        events_.push_back(job_name(job));
        jobs.push_back(std::move(job));
    }

    static std::string job_name(const EffectJob& job) {
        auto pid = [](std::uint32_t id) { return " " + std::to_string(id); };
        auto flag = [](bool on) { return on ? std::string(" enhanced") : std::string(); };
        return std::visit(
            [&](const auto& j) -> std::string {
                using J = std::decay_t<decltype(j)>;
                if constexpr (std::is_same_v<J, effect::Mute>) return "Mute" + pid(j.pid);
                else if constexpr (std::is_same_v<J, effect::Unmute>) return "Unmute" + pid(j.pid);
                else if constexpr (std::is_same_v<J, effect::SettleBeforeFreeze>) return "Settle";
                else if constexpr (std::is_same_v<J, effect::Freeze>) return "Freeze" + pid(j.pid) + flag(j.enhanced);
                else if constexpr (std::is_same_v<J, effect::Unfreeze>) return "Unfreeze" + pid(j.pid) + flag(j.enhanced);
                else if constexpr (std::is_same_v<J, effect::TrimWorkingSet>) return "Trim" + pid(j.pid);
                else if constexpr (std::is_same_v<J, effect::EfficiencyOn>) return "EfficiencyOn" + pid(j.pid);
                else if constexpr (std::is_same_v<J, effect::EfficiencyOff>) return "EfficiencyOff" + pid(j.pid);
                else if constexpr (std::is_same_v<J, effect::PauseMedia>) return "PauseMedia " + std::to_string(j.targets.size());
                else if constexpr (std::is_same_v<J, effect::ResumeMedia>) return "ResumeMedia " + std::to_string(j.targets.size());
                else if constexpr (std::is_same_v<J, effect::DropMediaPause>) return "DropMediaPause";
                else return "Stop";
            },
            job);
    }

private:
    Events& events_;
};

}  // namespace veilmark::testing
