#include "veilmark/core/hiding/hide_engine.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "veilmark/core/hiding/held_effects.hpp"
#include "veilmark/core/hiding/let_go.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/core/targets/whitelist.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {
namespace {

void add_media_target(std::vector<MediaTarget>& media, std::string path, std::uint32_t pid) {
    if (pid == 0 || std::ranges::any_of(media, [&](const MediaTarget& m) { return m.pid == pid; })) return;
    media.push_back(MediaTarget{std::move(path), pid});
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::vector<std::string> labels_of_handles(std::span<const Target> records, std::span<const std::int64_t> hwnds) {
    std::vector<std::string> labels;
    for (const std::int64_t hwnd : hwnds) {
        const auto it = std::ranges::find(records, hwnd, &Target::hwnd);
        labels.push_back(it != records.end() ? describe_target(*it) : "hwnd=" + std::to_string(hwnd));
    }
    return labels;
}

// Keeps the records that still name a window of their process that is or
// will be hidden (a hide still on its way counts); forgets the others
// without restoring them. A window that shows by now, with nothing of
// core's counted on its way, is let go with a show behind core's commands
// (a hide of core's may still wait in its program).
void prune_records(HiddenState& state, WindowOps& windows) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> shown;
    std::erase_if(state.hidden, [&](const Target& record) {
        if (record_still_hidden(state, windows, record.hwnd, record.pid)) return false;
        // Shown by its program: the show behind core's commands. Gone,
        // another process's by now, or to show by core's own command:
        // forgotten and nothing more.
        if (record.restore != RestoreMode::Skip && !state.on_their_way.find(record.hwnd) &&
            windows.exists(record.hwnd) && windows.process_id(record.hwnd) == record.pid &&
            std::ranges::find(shown, record.hwnd, &std::pair<std::int64_t, std::uint32_t>::first) == shown.end())
            shown.emplace_back(record.hwnd, record.pid);
        return true;
    });
    if (!shown.empty()) {
        WindowBatch shows(windows, state.on_their_way);
        for (const auto& [hwnd, pid] : shown) show_behind_cores_commands(state, windows, shows, hwnd, pid);
    }
    std::unordered_set<std::int64_t> kept;
    for (const Target& record : state.hidden) kept.insert(record.hwnd);
    std::erase_if(state.hide_times, [&](const auto& entry) { return !kept.contains(entry.first); });
    std::erase_if(state.reappeared, [&](std::int64_t hwnd) { return !kept.contains(hwnd); });
}

// The visible windows owned, directly or through other owned windows, by
// the given ones, in the order found.
std::vector<std::int64_t> owned_windows_of(WindowOps& windows, const std::unordered_set<std::int64_t>& owners_start) {
    const std::vector<OwnedWindow> owned = windows.owned_visible_windows();
    std::unordered_set<std::int64_t> set = owners_start;
    std::vector<std::int64_t> added;
    for (bool grew = true; grew;) {
        grew = false;
        for (const OwnedWindow& candidate : owned) {
            if (set.contains(candidate.window) || !set.contains(candidate.owner)) continue;
            set.insert(candidate.window);
            added.push_back(candidate.window);
            grew = true;
        }
    }
    return added;
}

// Adds, for each id, the processes that brought it in to what is held.
void note_origins(ScopeOrigins& held, std::span<const std::uint32_t> ids, const ScopeOrigins& origins) {
    for (const std::uint32_t pid : ids) {
        if (pid == 0) continue;
        std::vector<std::uint32_t>& list = held[pid];
        const auto found = origins.find(pid);
        const std::vector<std::uint32_t> self{pid};
        for (const std::uint32_t origin : found != origins.end() ? found->second : self)
            if (std::ranges::find(list, origin) == list.end()) list.push_back(origin);
    }
}

// A process loses every visible window of the list when the hide takes all of them.
bool all_visible_windows_hidden(std::span<const WindowInfo> windows, std::uint32_t pid,
                                const std::unordered_set<std::int64_t>& intended) {
    return std::ranges::none_of(windows, [&](const WindowInfo& w) {
        return w.PID == pid && w.visible && !intended.contains(w.hwnd);
    });
}

// A process with a window on screen, or one that a command of core still on
// its way is to show or has yet to hide, runs on as it is: its effects are
// held until that has changed (settle_held_effects), and so are the effects
// that its windows brought in by the scope (a windowless child, a process
// of the same image). They leave the outcome, which lists what is applied now.
void hold_back_effects(HiddenState& state, WindowOps& windows, HideOutcome& outcome,
                       const ScopeOrigins& freeze_origins, const ScopeOrigins& efficiency_origins) {
    if (outcome.muted.empty() && outcome.efficiency.empty() && outcome.frozen.empty()) return;
    const std::unordered_set<std::uint32_t> unsettled = processes_not_settled(state, windows);
    if (unsettled.empty()) return;
    std::vector<std::uint32_t> held;
    auto hold = [&]<typename Record>(std::vector<Record>& records, std::vector<Record>& held_records,
                                     const ScopeOrigins* origins) {
        std::erase_if(records, [&](const Record& record) {
            if (!brought_in_by_any(record.pid, origins, unsettled)) return false;
            held_records.push_back(record);
            held.push_back(record.pid);
            return true;
        });
    };
    hold(outcome.muted, state.held.muted, nullptr);
    hold(outcome.efficiency, state.held.efficiency, &efficiency_origins);
    hold(outcome.frozen, state.held.frozen, &freeze_origins);
    if (held.empty()) return;
    if (!state.held.frozen.empty()) state.held.trim = outcome.trim;
    std::ranges::sort(held);
    held.erase(std::unique(held.begin(), held.end()), held.end());
    log_debug(std::to_string(held.size()) +
              " 个进程仍有窗口未完成隐藏，先不冻结、静音或降低能效，待这些窗口隐去后再施加: " +
              join_numbers_for_log<std::uint32_t>(held));
}

}  // namespace

bool shows_as_hidden(const HiddenState& state, WindowOps& windows, std::int64_t hwnd) {
    if (!windows.visible(hwnd)) return true;
    return state.reappeared.contains(hwnd) && windows.minimized(hwnd);
}

bool record_still_hidden(const HiddenState& state, WindowOps& windows, std::int64_t hwnd, std::uint32_t pid) {
    if (!windows.exists(hwnd) || windows.process_id(hwnd) != pid) return false;
    if (const WindowOnItsWay* coming = state.on_their_way.find(hwnd)) return !coming->shows;
    return shows_as_hidden(state, windows, hwnd);
}

std::vector<WindowInfo> windows_as_they_will_be(HiddenState& state, WindowOps& windows) {
    // The commands looked at first: one that lands between the look and the
    // list shows in the list; looked at after it, its entry would go while
    // the list still shows the window as it was.
    state.on_their_way.look_at_all(windows);
    std::vector<WindowInfo> list = windows.enumerate();
    for (WindowInfo& window : list)
        if (const WindowOnItsWay* coming = state.on_their_way.find(window.hwnd)) window.visible = coming->shows;
    return list;
}

std::string target_image_path(const Target& target, ProcessQueries& processes) {
    if (!target.process_path.empty()) return target.process_path;
    return processes.image_path(target.pid);
}

std::optional<Target> prepare_target(WindowOps& windows, ProcessQueries& processes,
                                     const CommandsOnTheirWay& on_their_way, Target target,
                                     const std::unordered_set<std::int64_t>& already_hidden,
                                     std::span<const Target> accepted, bool minimize_before_hide,
                                     std::span<const WhitelistRule> whitelist) {
    if (already_hidden.contains(target.hwnd)) return std::nullopt;
    if (std::ranges::any_of(accepted, [&](const Target& t) { return t.hwnd == target.hwnd; })) return std::nullopt;
    if (!windows.exists(target.hwnd)) return std::nullopt;
    if (target.pid == 0) target.pid = windows.process_id(target.hwnd);
    if (target.pid == 0) return std::nullopt;
    if (!whitelist.empty() && target.process_path.empty()) target.process_path = processes.image_path(target.pid);
    if (target.process.empty() && target.process_path.empty()) target.process = processes.name(target.pid);

    if (match_whitelist(whitelist, target.process_path, target_process_name(target), WhitelistKind::Hide)) {
        target.restore = RestoreMode::Skip;
    } else if (target.restore != RestoreMode::Skip) {
        // A window that a command of core is still on its way to is never
        // one that was invisible before the hide: it is hidden behind that
        // command and comes back as it will be.
        if (!on_their_way.find(target.hwnd) && !windows.visible(target.hwnd)) {
            target.restore = RestoreMode::Skip;
        } else if (minimize_before_hide) {
            target.restore = windows.minimized(target.hwnd)   ? RestoreMode::Minimized
                             : windows.maximized(target.hwnd) ? RestoreMode::Maximized
                                                              : RestoreMode::Normal;
        } else {
            target.restore = RestoreMode::Show;
        }
    }
    return target;
}

HideOutcome hide_targets(HidingContext& context, const Setting& settings, std::span<const Target> targets,
                         std::span<const std::uint32_t> freeze_ids, std::span<const std::uint32_t> efficiency_ids,
                         std::span<const std::uint32_t> fully_hidden_ids, std::span<const WhitelistRule> whitelist,
                         const ScopeOrigins& freeze_origins, const ScopeOrigins& efficiency_origins) {
    HiddenState& state = context.state;
    WindowOps& windows = context.windows;
    ProcessQueries& processes = context.processes;
    HideOutcome outcome;

    state.on_their_way.look_at_all(windows);
    prune_records(state, windows);

    // The records to add: the targets, then the windows they own.
    std::unordered_set<std::int64_t> already_hidden;
    for (const Target& record : state.hidden) already_hidden.insert(record.hwnd);
    // The agent's own windows (the floating button, a menu) are never taken.
    const std::uint32_t own_pid = processes.scope_system().own_pid;
    auto accept = [&](Target target) {
        if (auto record = prepare_target(windows, processes, state.on_their_way, std::move(target), already_hidden,
                                         outcome.hidden, settings.minimize_before_hide, whitelist);
            record && (own_pid == 0 || record->pid != own_pid))
            outcome.hidden.push_back(std::move(*record));
    };
    for (const Target& target : targets) accept(target);
    std::unordered_set<std::int64_t> owners;
    for (const Target& record : outcome.hidden)
        if (record.restore != RestoreMode::Skip) owners.insert(record.hwnd);
    if (!owners.empty()) {
        for (const std::int64_t owned : owned_windows_of(windows, owners)) accept(Target{.hwnd = owned});
    }

    // The effects, decided before anything changes.
    if (settings.mute_after_hide) {
        for (const Target& record : outcome.hidden) {
            if (std::ranges::find(fully_hidden_ids, record.pid) == fully_hidden_ids.end()) continue;
            if (holds_pid<MuteRecord>(state.muted, record.pid) || holds_pid<MuteRecord>(state.held.muted, record.pid) ||
                holds_pid<MuteRecord>(outcome.muted, record.pid))
                continue;
            if (match_whitelist(whitelist, record.process_path, target_process_name(record), WhitelistKind::Mute))
                continue;
            outcome.muted.push_back(
                MuteRecord{record.pid, processes.created_at(record.pid), target_image_path(record, processes)});
        }
    }
    auto new_proc_records = [&](std::span<const std::uint32_t> ids, const std::vector<ProcRecord>& held,
                                const std::vector<ProcRecord>& held_back) {
        std::vector<ProcRecord> added;
        for (const std::uint32_t pid : ids) {
            if (pid == 0 || holds_pid<ProcRecord>(held, pid) || holds_pid<ProcRecord>(held_back, pid) ||
                holds_pid<ProcRecord>(added, pid))
                continue;
            added.push_back(ProcRecord{pid, processes.created_at(pid)});
        }
        return added;
    };
    if (settings.freeze_after_hide) outcome.frozen = new_proc_records(freeze_ids, state.frozen, state.held.frozen);
    if (settings.efficiency_after_hide)
        outcome.efficiency = new_proc_records(efficiency_ids, state.efficiency, state.held.efficiency);
    if (settings.send_before_hide) {
        for (const Target& record : outcome.hidden)
            if (record.restore != RestoreMode::Skip)
                add_media_target(outcome.media, target_image_path(record, processes), record.pid);
        for (const ProcRecord& record : outcome.frozen)
            add_media_target(outcome.media, processes.image_path(record.pid), record.pid);
    }
    outcome.resume_media = settings.send_before_hide && settings.resume_media_after_show;
    outcome.enhanced = state.frozen.empty() ? settings.enhanced_freeze : state.enhanced;
    outcome.trim = settings.trim_memory_after_freeze;

    // recovery.json first: a crash from here on leaves a file that names
    // every window about to change, with the hides about to go counted as
    // on their way (a start after a crash knows that they may still land).
    // The process effects go in only right before they are applied: one
    // held back meanwhile is never undone after a crash, as it was never
    // done.
    {
        std::vector<Target> hidden = state.hidden;
        hidden.insert(hidden.end(), outcome.hidden.begin(), outcome.hidden.end());
        const std::vector<WindowOnItsWay> on_their_way = state.on_their_way.with_hides(outcome.hidden);
        RecoveryLists lists = snapshot_hidden_state(state);
        lists.hidden = hidden;
        lists.on_their_way = on_their_way;
        context.recovery.write_recovery(lists, context.notifier);
    }

    if (!outcome.media.empty()) {
        context.effects.send(effect::PauseMedia{outcome.media});
        state.resume_media = outcome.resume_media;
        for (const MediaTarget& target : outcome.media)
            if (!holds_pid<MediaTarget>(state.media_paused, target.pid)) state.media_paused.push_back(target);
    }

    // The windows, then a bounded wait so that no effect overtakes a hide.
    // Their records are held from here on, so that everything can be given
    // back from within the wait. A client's early answer may go from here
    // on, not before.
    WindowBatch batch(
        windows, state.on_their_way, [&] { window_calls_begun(context); }, [&] { return !state.hide_waiting; });
    const auto now = windows.now();
    for (const Target& record : outcome.hidden) {
        if (record.restore == RestoreMode::Skip) continue;
        batch.hide(record.hwnd, record.restore != RestoreMode::Show, record.pid);
        state.hide_times[record.hwnd] = now;
        state.reappeared.erase(record.hwnd);
    }
    state.hidden.insert(state.hidden.end(), outcome.hidden.begin(), outcome.hidden.end());
    state.hide_waiting = true;
    const std::vector<std::int64_t> late = batch.wait(kWindowBatchStall, kWindowBatchLimit);
    if (!std::exchange(state.hide_waiting, false)) {
        // Everything was given back while the windows were on their way (the
        // end of the session): nothing more is started, and the effects
        // sink is not touched again (the worker may have been stopped).
        log_debug("隐藏途中已将全部窗口交还（系统即将注销或关机），本次 " + std::to_string(outcome.hidden.size()) +
                  " 个窗口不再隐藏，也不冻结、静音或降低能效");
        return HideOutcome{};
    }
    if (!late.empty()) {
        const std::vector<std::string> labels = labels_of_handles(outcome.hidden, late);
        VEILMARK_LOG_WARN_AT(std::to_string(late.size()) +
                             " 个窗口未能及时完成隐藏（所属程序可能已冻结或无响应），保留其记录: " +
                             join_for_log(labels));
    }
    hold_back_effects(state, windows, outcome, freeze_origins, efficiency_origins);

    // Recorded first, with what brought each process in (so that a start
    // after a crash gives it back with the windows whatever the scope is by
    // then): recovery.json names them before any job goes.
    state.muted.insert(state.muted.end(), outcome.muted.begin(), outcome.muted.end());
    sort_by_pid(state.muted);
    state.efficiency.insert(state.efficiency.end(), outcome.efficiency.begin(), outcome.efficiency.end());
    sort_by_pid(state.efficiency);
    if (settings.efficiency_after_hide) note_origins(state.efficiency_origins, efficiency_ids, efficiency_origins);
    state.enhanced = outcome.enhanced;
    state.frozen.insert(state.frozen.end(), outcome.frozen.begin(), outcome.frozen.end());
    sort_by_pid(state.frozen);
    if (settings.freeze_after_hide) note_origins(state.frozen_origins, freeze_ids, freeze_origins);
    if (!outcome.muted.empty() || !outcome.efficiency.empty() || !outcome.frozen.empty())
        update_recovery_file(context);

    for (const MuteRecord& record : outcome.muted) context.effects.send(effect::Mute{record.pid, record.path});
    for (const ProcRecord& record : outcome.efficiency) context.effects.send(effect::EfficiencyOn{record.pid});
    if (!outcome.frozen.empty()) context.effects.send(effect::SettleBeforeFreeze{});
    for (const ProcRecord& record : outcome.frozen) send_freeze(context, record, outcome.enhanced, outcome.trim);

    if (context.hidden_changed) context.hidden_changed();
    return outcome;
}

HideOutcome prepare_hide(HidingContext& context, std::span<const Target> targets,
                         std::span<const WindowInfo> windows) {
    const Config& config = context.config;
    std::unordered_set<std::int64_t> intended;
    for (const Target& target : targets)
        if (target.restore != RestoreMode::Skip) intended.insert(target.hwnd);

    std::vector<std::uint32_t> fully_hidden;
    for (const Target& target : targets)
        if (target.pid != 0) fully_hidden.push_back(target.pid);
    std::ranges::sort(fully_hidden);
    fully_hidden.erase(std::unique(fully_hidden.begin(), fully_hidden.end()), fully_hidden.end());
    std::erase_if(fully_hidden,
                  [&](std::uint32_t pid) { return !all_visible_windows_hidden(windows, pid, intended); });

    std::vector<std::uint32_t> freeze_ids;
    std::vector<std::uint32_t> efficiency_ids;
    ScopeOrigins freeze_origins;
    ScopeOrigins efficiency_origins;
    const Setting& setting = config.setting;
    // An absent whitelist exempts nothing.
    const std::vector<WhitelistRule> whitelist_copy = config.whitelist.value_or(std::vector<WhitelistRule>{});
    if (setting.freeze_after_hide || setting.efficiency_after_hide) {
        const ProcessSnapshot snapshot = context.processes.snapshot();
        const ProcessScopeSystem system = context.processes.scope_system();
        if (setting.freeze_after_hide) {
            freeze_ids = resolve_process_scope(fully_hidden, setting.power_scope, snapshot, whitelist_copy, system);
            freeze_origins =
                scope_origins(fully_hidden, setting.power_scope, snapshot, freeze_ids, system.start_time);
        }
        if (setting.efficiency_after_hide) {
            efficiency_ids =
                resolve_process_scope(fully_hidden, setting.efficiency_scope, snapshot, whitelist_copy, system);
            efficiency_origins =
                scope_origins(fully_hidden, setting.efficiency_scope, snapshot, efficiency_ids, system.start_time);
        }
    }

    const Setting settings_copy = setting;
    HideOutcome outcome = hide_targets(context, settings_copy, targets, freeze_ids, efficiency_ids, fully_hidden,
                                       whitelist_copy, freeze_origins, efficiency_origins);
    if (config.notifications.on_hide && !outcome.hidden.empty())
        notify_keys(context.notifier, text_id::hidden_title, text_id::hidden_body);
    return outcome;
}

HideOutcome trigger_hide(HidingContext& context, TriggerSource source) {
    // The agent's own windows are no targets: not by a rule, and not as the
    // current window when the floating button or a menu of the agent has
    // the foreground.
    const std::uint32_t own_pid = context.processes.scope_system().own_pid;
    std::vector<WindowInfo> windows = windows_as_they_will_be(context.state, context.windows);
    std::int64_t foreground = context.windows.foreground();
    if (own_pid != 0) {
        std::erase_if(windows, [&](const WindowInfo& w) { return w.PID == own_pid; });
        if (foreground != 0 && context.windows.process_id(foreground) == own_pid) foreground = 0;
    }
    const TargetSelection selection = select_targets(context.config, windows, foreground);
    HideOutcome outcome = prepare_hide(context, selection.targets, windows);
    log_window_rule_statuses(context.config.window_rules, selection.rule_statuses);

    const std::string source_text(trigger_source_text(source));
    if (outcome.hidden.empty()) {
        log_debug(source_text + "触发隐藏：没有新的目标窗口");
        return outcome;
    }
    std::vector<std::string> labels;
    std::size_t skipped = 0;
    for (const Target& record : outcome.hidden) {
        labels.push_back(describe_target(record));
        if (record.restore == RestoreMode::Skip) ++skipped;
    }
    log_debug(source_text + "触发隐藏 " + std::to_string(outcome.hidden.size()) + " 个窗口: " + join_for_log(labels));
    if (skipped > 0)
        log_debug("其中 " + std::to_string(skipped) +
                  " 个窗口隐藏前就不可见，本次不改动它们的显示状态，恢复时也不会弹出");
    if (!outcome.frozen.empty()) {
        std::vector<std::string> pids;
        for (const ProcRecord& record : outcome.frozen) pids.push_back(std::to_string(record.pid));
        log_debug("冻结 " + std::to_string(outcome.frozen.size()) + " 个进程（增强=" + bool_text(outcome.enhanced) +
                  "，清空工作集=" + bool_text(outcome.trim) + "）: " + join_for_log(pids));
    }
    return outcome;
}

}  // namespace veilmark
