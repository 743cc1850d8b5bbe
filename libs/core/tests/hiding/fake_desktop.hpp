// Fakes for the hide engine's tests: a desktop of windows whose programs
// act on show commands at once or, when frozen, only once thawed, and which
// reports every change of a window's visibility as the system does; processes
// with creation times and paths; an effects queue that records its jobs.
// Window commands, jobs and recovery writes land in one shared event list,
// so a test can read their order.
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
    // The program itself shows or hides the window.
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
    bool frozen(std::uint32_t pid) const { return frozen_.contains(pid); }

    // Some busy program has commands still to carry out, or a program means
    // to change a window of its own.
    bool commands_queued() const { return !scheduled_.empty() || !program_actions_.empty(); }
    // A command of core's to the window waits in its program.
    bool commands_queued_for(std::int64_t hwnd) const {
        if (std::ranges::any_of(scheduled_, [&](const Scheduled& s) { return s.hwnd == hwnd; })) return true;
        return std::ranges::any_of(frozen_, [&](const auto& program) {
            return std::ranges::any_of(program.second, [&](const auto& queued) { return queued.first == hwnd; });
        });
    }

    // A frozen program queues its commands until thawed, and then carries
    // them out at its pace.
    void freeze(std::uint32_t pid) { frozen_[pid]; }
    void thaw(std::uint32_t pid) {
        auto queued = std::move(frozen_[pid]);
        frozen_.erase(pid);
        for (const auto& [hwnd, command] : queued) carry_out(hwnd, command);
    }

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
    // A frozen program takes no messages.
    bool answering(std::int64_t hwnd) override { return !exists(hwnd) || !frozen_.contains(windows_[hwnd].pid); }

    void show(std::int64_t hwnd, ShowCommand command) override {
        if (before_show) before_show(hwnd);
        events_.push_back(command_name(command) + " " + std::to_string(hwnd));
        if (!windows_.contains(hwnd)) return;
        if (auto it = frozen_.find(windows_[hwnd].pid); it != frozen_.end()) {
            it->second.emplace_back(hwnd, command);
            return;
        }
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
    // change at its own moment, the earliest first.
    void advance(std::chrono::milliseconds duration) {
        const std::chrono::milliseconds until = waited + duration;
        for (;;) {
            const auto command = std::ranges::min_element(scheduled_, {}, &Scheduled::due);
            const auto action = std::ranges::min_element(program_actions_, {}, &ProgramAction::due);
            const bool command_next = command != scheduled_.end() &&
                                      (action == program_actions_.end() || command->due <= action->due);
            if (command_next && command->due <= until) {
                waited = std::max(waited, command->due);
                const Scheduled due = *command;
                scheduled_.erase(command);
                apply(due.hwnd, due.command);
            } else if (!command_next && action != program_actions_.end() && action->due <= until) {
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
    // A program's own change of its window, unless core's commands to it
    // are still queued or the program is frozen.
    struct ProgramAction {
        std::chrono::milliseconds due;
        std::int64_t hwnd;
        bool toggle;  // hides and shows it, else shows it
    };
    void act(const ProgramAction& action) {
        if (!windows_.contains(action.hwnd) || commands_queued_for(action.hwnd) ||
            frozen_.contains(windows_[action.hwnd].pid))
            return;
        if (action.toggle) program_shows(action.hwnd, false);
        program_shows(action.hwnd, true);
    }
    // At once, or after the one before by the program's time for a message.
    void carry_out(std::int64_t hwnd, ShowCommand command) {
        if (!windows_.contains(hwnd)) return;
        if (auto it = delays_.find(windows_[hwnd].pid); it != delays_.end()) {
            auto& last = last_due_[it->first];
            last = std::max(last, waited) + it->second;
            scheduled_.push_back({last, hwnd, command});
            return;
        }
        apply(hwnd, command);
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
            program_actions_.push_back({shown, hwnd, false});
            program_actions_.push_back({shown + toggle->second.toggle_after, hwnd, true});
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
    std::map<std::uint32_t, std::vector<std::pair<std::int64_t, ShowCommand>>> frozen_;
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
