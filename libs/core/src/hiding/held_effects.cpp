/*
 * Holds back mute, efficiency and freeze effects for processes that still show, or will show, a
 * window, and applies them once they settle. processes_not_settled gives the unsettled pids after
 * checking the pending window commands. settle_held_effects sorts each held record into keep,
 * apply or drop. It writes the state and the recovery file before sending anything. Each freeze
 * carries a per-pid ticket from send_freeze. take_back_freeze accepts a hand-back only when the
 * ticket matches, and moves that process from frozen back into the held list.
 */
#include "veilmark/core/hiding/held_effects.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {
namespace {

// Keep stays held, Apply is recorded and sent now, and Drop is forgotten without being applied.
enum class Fate { Keep, Apply, Drop };

// Each process once, in ascending order.
std::string pid_list(std::vector<std::uint32_t> pids) {
    // Takes the vector by value, so sorting and dedup leave the caller's list alone, e.g. {9,4,9}
    // is logged as 4 and 9.
    std::ranges::sort(pids);
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return join_numbers_for_log<std::uint32_t>(pids);
}

}  // namespace

bool brought_in_by_any(std::uint32_t pid, const ScopeOrigins* origins, const std::unordered_set<std::uint32_t>& pids) {
    // The pid itself counts first; with no origins map (as for mutes) this is the only test.
    if (pids.contains(pid)) return true;
    if (!origins) return false;
    const auto found = origins->find(pid);
    // Otherwise true when any recorded origin is in the set, e.g. origins {12: [5,8]} with set {8}
    // gives true for 12.
    return found != origins->end() &&
           std::ranges::any_of(found->second, [&](std::uint32_t origin) { return pids.contains(origin); });
}

std::unordered_set<std::uint32_t> processes_not_settled(HiddenState& state, WindowOps& windows) {
    // Pending commands are re-checked first, so entries that have landed are gone before their
    // flags are read.
    state.on_their_way.look_at_all(windows);
    std::unordered_set<std::uint32_t> pids = windows.processes_showing_windows();
    // A window shows now, will show, or will show for a while between two
    // commands still queued (a show and the hide behind it, which a
    // suspended program carries out only once it runs again).
    for (const WindowOnItsWay& entry : state.on_their_way.entries())
        if (entry.shows || entry.seen_visible || entry.changes >= 2) pids.insert(entry.pid);
    return pids;
}

void send_freeze(HidingContext& context, const ProcRecord& record, bool enhanced, bool trim) {
    HiddenState& state = context.state;
    // Pre-increment makes the first ticket 1. Each send replaces the pid's earlier ticket, so only
    // the latest freeze can be handed back.
    const std::uint64_t ticket = ++state.last_freeze_ticket;
    state.sent_freezes[record.pid] = HiddenState::SentFreeze{ticket, trim};
    context.effects.send(effect::Freeze{record.pid, enhanced, ticket});
    if (trim) context.effects.send(effect::TrimWorkingSet{record.pid});
}

bool take_back_freeze(HiddenState& state, const FreezeHandedBack& handed_back) {
    const auto sent = state.sent_freezes.find(handed_back.pid);
    // A hand-back for an unknown pid, or with an older ticket, is ignored and returns false.
    if (sent == state.sent_freezes.end() || sent->second.ticket != handed_back.ticket) return false;
    const bool trim = sent->second.trim;
    state.sent_freezes.erase(sent);
    const auto record = std::ranges::find(state.frozen, handed_back.pid, &ProcRecord::pid);
    // The sent entry is already consumed here, even when the process has left the frozen list.
    if (record == state.frozen.end()) return false;
    if (!holds_pid<ProcRecord>(state.held.frozen, record->pid)) {
        // One flag serves every held freeze: the trim wanted by any.
        state.held.trim = (!state.held.frozen.empty() && state.held.trim) || trim;
        state.held.frozen.push_back(*record);
    }
    state.frozen.erase(record);
    log_debug("进程在冻结时仍显示着窗口，冻结未执行，改为暂缓，待其窗口不再显示时再冻结: " +
              std::to_string(handed_back.pid));
    return true;
}

bool settle_held_effects(HidingContext& context) {
    HiddenState& state = context.state;
    // Nothing held: returns false without looking at windows or processes.
    if (state.held.empty()) return false;
    const std::unordered_set<std::uint32_t> unsettled = processes_not_settled(state, context.windows);
    std::unordered_set<std::uint32_t> backing;
    // Only pids with a hidden-window record back a held effect; any other is dropped.
    for (const Target& record : state.hidden) backing.insert(record.pid);
    auto fate = [&](std::uint32_t pid, std::int64_t created_at, const ScopeOrigins* origins) {
        // Also dropped when identity_matches rejects the recorded creation time for that pid.
        if (!brought_in_by_any(pid, origins, backing) || !context.processes.identity_matches(created_at, pid))
            return Fate::Drop;
        // Kept while the process or any of its origins is still unsettled; otherwise applied.
        if (brought_in_by_any(pid, origins, unsettled)) return Fate::Keep;
        return Fate::Apply;
    };

    HeldEffects due;
    std::vector<std::uint32_t> dropped;
    auto sort_out = [&]<typename Record>(std::vector<Record>& held, std::vector<Record>& apply,
                                         const ScopeOrigins* origins) {
        std::erase_if(held, [&](const Record& record) {
            switch (fate(record.pid, record.created_at, origins)) {
                case Fate::Keep: return false;
                case Fate::Apply: apply.push_back(record); return true;
                case Fate::Drop: dropped.push_back(record.pid); return true;
            }
            return false;
        });
    };
    // Mutes pass no origins, so only their own pid is tested against both sets.
    sort_out(state.held.muted, due.muted, nullptr);
    sort_out(state.held.efficiency, due.efficiency, &state.efficiency_origins);
    sort_out(state.held.frozen, due.frozen, &state.frozen_origins);
    // False only when no record moved at all.
    if (due.empty() && dropped.empty()) return false;

    for (const std::uint32_t pid : dropped) {
        // Origins stay for a pid still in the applied list; they are erased only when it holds no
        // record there.
        if (!holds_pid<ProcRecord>(state.frozen, pid)) state.frozen_origins.erase(pid);
        if (!holds_pid<ProcRecord>(state.efficiency, pid)) state.efficiency_origins.erase(pid);
    }
    if (!dropped.empty())
        log_debug("暂缓的进程副作用已取消（进程已没有隐藏中的窗口或已退出）: " + pid_list(dropped));
    // True here means the held lists changed even though nothing is sent.
    if (due.empty()) return true;

    // Recorded first: a crash from here on leaves a file that names them.
    state.muted.insert(state.muted.end(), due.muted.begin(), due.muted.end());
    sort_by_pid(state.muted);
    state.efficiency.insert(state.efficiency.end(), due.efficiency.begin(), due.efficiency.end());
    sort_by_pid(state.efficiency);
    state.frozen.insert(state.frozen.end(), due.frozen.begin(), due.frozen.end());
    sort_by_pid(state.frozen);
    update_recovery_file(context);

    std::vector<std::uint32_t> applied;
    for (const MuteRecord& record : due.muted) {
        context.effects.send(effect::Mute{record.pid, record.path});
        applied.push_back(record.pid);
    }
    for (const ProcRecord& record : due.efficiency) {
        context.effects.send(effect::EfficiencyOn{record.pid});
        applied.push_back(record.pid);
    }
    // Sent once, and only when a freeze follows.
    if (!due.frozen.empty()) context.effects.send(effect::SettleBeforeFreeze{});
    for (const ProcRecord& record : due.frozen) {
        // Every freeze in this batch uses the single held trim flag and the state's enhanced flag.
        send_freeze(context, record, state.enhanced, state.held.trim);
        applied.push_back(record.pid);
    }
    log_debug("窗口已全部隐去，补上此前暂缓的冻结、静音或降低能效: " + pid_list(applied));
    return true;
}

}  // namespace veilmark
