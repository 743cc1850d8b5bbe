/*
 * Undoes hides. take_all_hidden unfreezes the frozen processes and restores every recorded window
 * through a WindowBatch; when handles have gone stale, it searches once for re-created windows by
 * path and title. After the batch wait it unmutes, turns efficiency mode off, and resumes or drops
 * paused media. release_pids does the same for chosen processes only, and keeps freezes and
 * efficiency for processes that still back a hidden window. Both wait with restore_waiting set,
 * and both stop when that flag comes back cleared. show_all wraps the full restore with logging,
 * the recovery file, the change callback and a notification.
 */
#include "veilmark/core/hiding/restore_engine.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/window_batch.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/core/targets/window_list.hpp"
#include "veilmark/core/toast/notifier.hpp"

namespace veilmark {
namespace {

bool listed(std::span<const std::uint32_t> pids, std::uint32_t pid) {
    return std::ranges::find(pids, pid) != pids.end();
}

// The handle still names the recorded window: it exists and, when the
// record knows its process, belongs to that process (a handle can be given
// to a new window once its program has ended).
bool handle_still_names(WindowOps& windows, const Target& record) {
    if (!windows.exists(record.hwnd)) return false;
    return record.pid == 0 || windows.process_id(record.hwnd) == record.pid;
}

// Whether releasing `pids` gives back the effect record of `pid`: its own
// process is released, or a released process brought it in by the scope and
// neither it nor any other process that brought it in still backs a hidden
// window (`held_pids`, the processes of the records that stay). The entry
// of a record that stays forgets the released processes.
bool released_with(std::uint32_t pid, std::span<const std::uint32_t> pids, ScopeOrigins& origins,
                   const std::unordered_set<std::uint32_t>& held_pids) {
    const auto found = origins.find(pid);
    // A process on the release list is released outright, and its origin entry goes with it.
    if (listed(pids, pid)) {
        if (found != origins.end()) origins.erase(found);
        return true;
    }
    if (found == origins.end()) return false;
    std::vector<std::uint32_t>& brought_by = found->second;
    // When only processes that stay brought it in, nothing changes for it.
    if (std::ranges::none_of(brought_by, [&](std::uint32_t origin) { return listed(pids, origin); })) return false;
    // Example: pid 9 was brought in by {7, 8} and {7} is released. If 9 or 8 still backs a hidden
    // window, 9 stays and its entry shrinks to {8}. Otherwise 9 is released and its entry erased.
    const bool still_needed =
        held_pids.contains(pid) || std::ranges::any_of(brought_by, [&](std::uint32_t origin) {
            return !listed(pids, origin) && held_pids.contains(origin);
        });
    if (still_needed) {
        std::erase_if(brought_by, [&](std::uint32_t origin) { return listed(pids, origin); });
        return false;
    }
    origins.erase(found);
    return true;
}

// Waits for the batch with the restore marked as waiting, its queued
// unfreezes in view. False when everything was given back from within the
// wait (the flag was cleared): the caller then touches nothing more, not
// even the effects sink (the worker may have been stopped).
bool wait_for_restored(WindowBatch& batch, HiddenState& state, std::vector<ProcRecord> thawing,
                       std::vector<std::int64_t>* late_windows = nullptr) {
    const bool outer_waiting = std::exchange(state.restore_waiting, true);
    // While the batch waits, state.thawing lists the unfreezes just sent, so code that runs during
    // the wait sees them. Both this list and the waiting flag get their outer values back
    // afterwards, so a wait nested inside another leaves the outer one's state as it was.
    std::vector<ProcRecord> outer_thawing = std::exchange(state.thawing, std::move(thawing));
    const std::vector<std::int64_t> late = batch.wait(kWindowBatchStall, kWindowBatchLimit);
    // The late windows are reported even when the wait ends with everything given back.
    if (late_windows) *late_windows = late;
    state.thawing = std::move(outer_thawing);
    if (!std::exchange(state.restore_waiting, outer_waiting)) {
        log_debug("恢复途中已将其余全部交还（系统即将注销或关机），本次恢复不再继续");
        return false;
    }
    if (late.empty()) return true;
    VEILMARK_LOG_WARN_AT(std::to_string(late.size()) + " 个窗口未能及时完成恢复显示（所属程序可能仍被冻结或无响应）: " +
                         join_numbers_for_log<std::int64_t>(late));
    return true;
}

// Held effects of the released processes: never applied, nothing to undo.
void drop_held_of(HiddenState& state, std::span<const std::uint32_t> pids) {
    auto released = [&](const auto& record) {
        if (!listed(pids, record.pid)) return false;
        state.frozen_origins.erase(record.pid);
        state.efficiency_origins.erase(record.pid);
        return true;
    };
    std::erase_if(state.held.frozen, released);
    std::erase_if(state.held.muted, released);
    std::erase_if(state.held.efficiency, released);
}

}  // namespace

// Empties every hidden-state collection. A process whose creation time no longer matches its pid
// is dropped without any unfreeze or efficiency-off being sent to it.
ShowOutcome take_all_hidden(HidingContext& context) {
    HiddenState& state = context.state;
    WindowOps& windows = context.windows;
    ShowOutcome outcome;

    std::vector<ProcRecord> thawing;
    // Only processes whose recorded creation time still matches get an unfreeze, so a pid that now
    // names another process is never sent one.
    for (const ProcRecord& record : std::exchange(state.frozen, {})) {
        if (!context.processes.identity_matches(record.created_at, record.pid)) continue;
        send_unfreeze(context.effects, record.pid, state.enhanced);
        thawing.push_back(record);
    }
    // Freezes, scope origins and held effects are all forgotten at once.
    state.sent_freezes.clear();
    state.frozen_origins.clear();
    state.efficiency_origins.clear();
    state.held = {};

    const std::vector<Target> taken = std::exchange(state.hidden, {});
    state.hide_times.clear();
    state.reappeared.clear();

    // Commands still on their way stay counted: the restores go behind them.
    WindowBatch batch(
        windows, state.on_their_way, [&] { window_calls_begun(context); }, [&] { return !state.restore_waiting; });
    // These are pointers into taken, which lives until the function returns.
    std::vector<const Target*> stale;
    for (const Target& record : taken) {
        // Checked between restores, so a long list does not hold back an early answer that has
        // come due.
        answer_if_due(context);
        // Skip records are counted but never shown. The log reports them as windows that were not
        // visible before hiding.
        if (record.restore == RestoreMode::Skip) {
            ++outcome.skipped;
        } else if (!handle_still_names(windows, record)) {
            stale.push_back(&record);
        } else {
            batch.restore(record.hwnd, record.restore, record.pid);
            ++outcome.shown;
        }
    }
    // Example: 5 records with 1 Skip, 1 stale handle and 3 live ones give skipped 1, stale 1,
    // shown 3.
    outcome.stale = stale.size();

    // A program may have re-created its window while it was hidden: look
    // for it once among the invisible windows, by path and title.
    auto searchable = [](const Target* record) {
        // Only a record with a known path and a real title can be matched.
        return !record->process_path.empty() && is_real_title(record->title);
    };
    if (std::ranges::any_of(stale, searchable)) {
        const std::vector<WindowInfo> listed_windows = windows.enumerate();
        std::unordered_set<std::int64_t> used;
        // Every recorded handle counts as used, so a live recorded window is never taken as a
        // re-created one, and each found window serves at most one record.
        for (const Target& record : taken) used.insert(record.hwnd);
        for (const Target* record : stale) {
            if (!searchable(record)) continue;
            const auto found = std::ranges::find_if(listed_windows, [&](const WindowInfo& w) {
                // Only invisible windows with the same path and the exact title qualify; the first
                // one in enumeration order wins.
                return !w.visible && !used.contains(w.hwnd) && w.path == record->process_path &&
                       w.title == record->title;
            });
            if (found == listed_windows.end()) continue;
            used.insert(found->hwnd);
            // A found window has no recorded mode or pid, so it is simply shown.
            batch.restore(found->hwnd, RestoreMode::Show);
            ++outcome.refound;
        }
    }
    // On give-back, the outcome returns with given_back set and the counts made so far; show_all
    // then skips all its remaining steps.
    if (!wait_for_restored(batch, state, std::move(thawing), &outcome.late)) {
        outcome.given_back = true;
        return outcome;
    }

    // Unmute and efficiency-off are sent only after the windows are back, and efficiency-off only
    // to processes whose identity still matches.
    for (const MuteRecord& record : std::exchange(state.muted, {}))
        send_unmute(context.effects, record.pid, record.path);
    for (const ProcRecord& record : std::exchange(state.efficiency, {}))
        if (context.processes.identity_matches(record.created_at, record.pid))
            send_efficiency_off(context.effects, record.pid);

    std::vector<MediaTarget> media = std::exchange(state.media_paused, {});
    // The resume flag is reset either way. When it was set, the paused targets are resumed;
    // otherwise only the pause is dropped. Nothing is sent when no media was paused.
    const bool resume = std::exchange(state.resume_media, false);
    if (!media.empty()) {
        if (resume) {
            context.effects.send(effect::ResumeMedia{std::move(media)});
        } else {
            context.effects.send(effect::DropMediaPause{});
        }
    }
    return outcome;
}

// Polls about every millisecond until each handle is visible or gone; a destroyed window counts as
// shown. Once limit has passed since the start, it logs the windows still hidden and returns
// false.
bool wait_until_shown(WindowOps& windows, std::span<const std::int64_t> hwnds, std::chrono::milliseconds limit) {
    std::vector<std::int64_t> open(hwnds.begin(), hwnds.end());
    const auto start = windows.now();
    for (;;) {
        std::erase_if(open, [&](std::int64_t hwnd) { return !windows.exists(hwnd) || windows.visible(hwnd); });
        if (open.empty()) return true;
        // The deadline is checked after a sweep, so a window that shows right at the deadline
        // still counts.
        if (windows.now() - start >= limit) break;
        windows.pause(std::chrono::milliseconds(1));
    }
    VEILMARK_LOG_WARN_AT(std::to_string(open.size()) + " 个窗口在所属程序解冻后仍未显示出来: " +
                         join_numbers_for_log<std::int64_t>(open));
    return false;
}

// Warns only when some stale records were not found again; otherwise it logs at debug level.
// Example: stale 3 and refound 1 give a warning that 2 could not be found again.
void log_restore_outcome(TriggerSource source, const ShowOutcome& outcome) {
    const std::string source_text(trigger_source_text(source));
    const std::string suffix =
        outcome.skipped > 0 ? "；" + std::to_string(outcome.skipped) + " 条记录隐藏前就不可见，未予显示" : "";
    if (outcome.refound < outcome.stale) {
        log_warn(source_text + "触发恢复：显示 " + std::to_string(outcome.shown) + " 个窗口；" +
                 std::to_string(outcome.stale) + " 条记录的句柄已失效，其中 " + std::to_string(outcome.refound) +
                 " 个已按进程与标题找回，" + std::to_string(outcome.stale - outcome.refound) + " 个未能找回" + suffix);
    } else {
        log_debug(source_text + "触发恢复显示 " + std::to_string(outcome.shown) + " 个窗口" + suffix);
    }
}

void update_recovery_file(HidingContext& context) {
    context.recovery.write_recovery(snapshot_hidden_state(context.state), context.notifier);
}

// After a completed restore, these steps run in order: answer a due early answer, log, write the
// recovery file, call the change callback, and notify if configured. None of them run when the
// restore was given back.
ShowOutcome show_all(HidingContext& context, TriggerSource source) {
    const ShowOutcome outcome = take_all_hidden(context);
    if (outcome.given_back) return outcome;
    answer_if_due(context);
    log_restore_outcome(source, outcome);
    update_recovery_file(context);
    if (context.hidden_changed) context.hidden_changed();
    if (context.config.notifications.on_show)
        notify_keys(context.notifier, text_id::restored_title, text_id::restored_body);
    return outcome;
}

// Restores everything when anything is hidden; otherwise it starts a hide.
void toggle_hidden(HidingContext& context, TriggerSource source) {
    if (any_hidden(context.state)) {
        show_all(context, source);
    } else {
        trigger_hide(context, source);
    }
}

// Returns the number of hidden records removed for pids. It returns 0 when nothing was asked for
// or when everything was given back during the wait. Each handle in also_show is shown as plain
// Show if it still exists, with no pid check.
std::size_t release_pids(HidingContext& context, std::span<const std::uint32_t> pids,
                         std::span<const std::int64_t> also_show) {
    if (pids.empty() && also_show.empty()) return 0;
    HiddenState& state = context.state;
    // The processes that still back a hidden window once these are released.
    std::unordered_set<std::uint32_t> held_pids;
    for (const Target& record : state.hidden)
        if (!listed(pids, record.pid)) held_pids.insert(record.pid);

    std::vector<ProcRecord> thawing;
    // Freezes follow released_with, so a process brought in by scope stays frozen while a process
    // that stays still needs it.
    std::erase_if(state.frozen, [&](const ProcRecord& record) {
        if (!released_with(record.pid, pids, state.frozen_origins, held_pids)) return false;
        state.sent_freezes.erase(record.pid);
        if (context.processes.identity_matches(record.created_at, record.pid)) {
            send_unfreeze(context.effects, record.pid, state.enhanced);
            thawing.push_back(record);
        }
        return true;
    });
    // Held effects go by the released pids alone, not by scope origins.
    drop_held_of(state, pids);

    WindowBatch batch(
        context.windows, state.on_their_way, [&] { window_calls_begun(context); },
        [&] { return !state.restore_waiting; });
    std::size_t released = 0;
    std::erase_if(state.hidden, [&](const Target& record) {
        if (!listed(pids, record.pid)) return false;
        answer_if_due(context);
        // The record is removed even when it is Skip or its handle is stale; only the show is left
        // out.
        if (record.restore != RestoreMode::Skip && handle_still_names(context.windows, record))
            batch.restore(record.hwnd, record.restore, record.pid);
        state.hide_times.erase(record.hwnd);
        state.reappeared.erase(record.hwnd);
        ++released;
        return true;
    });
    for (const std::int64_t hwnd : also_show)
        if (context.windows.exists(hwnd)) batch.restore(hwnd, RestoreMode::Show);
    // Zero is returned here even though records have already left state.hidden.
    if (!wait_for_restored(batch, state, std::move(thawing))) return 0;

    // Muting follows the released pids alone; efficiency mode, like freezes, follows the scope
    // origins.
    std::erase_if(state.muted, [&](const MuteRecord& record) {
        if (!listed(pids, record.pid)) return false;
        send_unmute(context.effects, record.pid, record.path);
        return true;
    });
    std::erase_if(state.efficiency, [&](const ProcRecord& record) {
        if (!released_with(record.pid, pids, state.efficiency_origins, held_pids)) return false;
        if (context.processes.identity_matches(record.created_at, record.pid))
            send_efficiency_off(context.effects, record.pid);
        return true;
    });
    return released;
}

}  // namespace veilmark
