// What the agent holds hidden and which process effects it has applied,
// with the small queries the window procedure and the tray make of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/hiding/commands_on_their_way.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/targets/process_scope.hpp"

namespace veilmark {

// Process effects decided by a hide and not applied yet.
struct HeldEffects {
    std::vector<ProcRecord> frozen;
    std::vector<MuteRecord> muted;
    std::vector<ProcRecord> efficiency;
    bool trim = false;  // trim the working set after each held freeze

    bool empty() const { return frozen.empty() && muted.empty() && efficiency.empty(); }
};

struct HiddenState {
    std::vector<Target> hidden;             // hidden records, in hiding order
    std::vector<ProcRecord> frozen;         // ascending pid
    std::vector<MuteRecord> muted;          // ascending pid
    std::vector<MediaTarget> media_paused;  // one entry per pid
    std::vector<ProcRecord> efficiency;     // ascending pid
    // When the engine last hid each window.
    std::unordered_map<std::int64_t, std::chrono::steady_clock::time_point> hide_times;
    // Hidden windows that reappeared and were accepted minimized or hidden again.
    std::unordered_set<std::int64_t> reappeared;
    // The show commands given to windows that their programs have not
    // carried out yet: a hidden window whose hide is still on its way keeps
    // its record although it shows, a window whose show is on its way counts
    // as visible, and a process is not frozen, throttled or muted while such
    // a window of it shows or is to show.
    CommandsOnTheirWay on_their_way;
    // Set while a hide waits for its windows to come round; their records
    // are in `hidden` already, their process effects not yet started. The
    // owner may give everything back from within the wait (the end of the
    // session): it clears the flag, and the hide then ends its wait at once
    // and starts no effect.
    bool hide_waiting = false;
    // Set while a restore waits for its windows; what it took out is on its
    // way back already. The owner may give everything else back from within
    // the wait (the end of the session): it clears the flag, and the restore
    // then ends its wait at once and touches nothing more.
    bool restore_waiting = false;
    // The processes whose unfreeze the restore under way has queued; until
    // the effects worker has carried them out they may still be frozen.
    std::vector<ProcRecord> thawing;
    // Process effects of a hide held back because a window of their process
    // (or of the process whose windows brought them in by the scope) still
    // showed when the hide's wait ended, or was to show by a command still
    // on its way (a slow or hung program, a program that shows a window of
    // its own): a process is never frozen, throttled or muted while a window
    // of it is on screen. Each is applied once none shows or is to show any
    // more, and dropped when nothing that brought it in backs a hidden window.
    HeldEffects held;
    // For each frozen or throttled process, the processes whose hidden
    // windows brought it in by the scope (recovery.json keeps them too,
    // so that a start after a crash need not guess): releasing those
    // gives it back too, once none of them backs a hidden window any more.
    ScopeOrigins frozen_origins;
    ScopeOrigins efficiency_origins;
    // For each process in `frozen`, the Freeze job last sent for it: the
    // effects worker hands a freeze back by its ticket when the process
    // showed a window at its turn (take_back_freeze), and only the last one
    // sent counts.
    struct SentFreeze {
        std::uint64_t ticket = 0;
        bool trim = false;  // a TrimWorkingSet followed it
    };
    std::unordered_map<std::uint32_t, SentFreeze> sent_freezes;
    std::uint64_t last_freeze_ticket = 0;
    bool resume_media = false;  // resume the paused media at show
    bool enhanced = false;      // the freezes were made with the enhanced method
};

// What one hide added.
struct HideOutcome {
    std::vector<Target> hidden;
    std::vector<MuteRecord> muted;
    std::vector<ProcRecord> frozen;
    std::vector<ProcRecord> efficiency;
    std::vector<MediaTarget> media;
    bool resume_media = false;
    bool enhanced = false;
    bool trim = false;
};

// What bringing everything back did.
struct ShowOutcome {
    std::size_t shown = 0;    // windows restored
    std::size_t stale = 0;    // records whose handle no longer named their window
    std::size_t refound = 0;  // stale records found again by process path and title
    std::size_t skipped = 0;  // records in skip mode
    // Everything was given back from within the restore's wait (the end of
    // the session): nothing more was done, and the caller does nothing more.
    bool given_back = false;
    // Windows restored whose program had not shown them yet when the wait
    // for them ended (one still frozen or hung), in the order given.
    std::vector<std::int64_t> late;

    friend bool operator==(const ShowOutcome&, const ShowOutcome&) = default;
};

// A record has the handle.
bool is_hidden(const HiddenState& state, std::int64_t hwnd);
// Drops every record with the handle and its marks; true when one was dropped.
bool remove_hidden_record(HiddenState& state, std::int64_t hwnd);
// Something to show or undo: a record not in skip mode, or a frozen, muted
// or throttled process. Paused media alone does not count.
bool any_hidden(const HiddenState& state);
// Process ids of the records with those handles, in record order.
std::vector<std::uint32_t> pids_of_hidden_windows(const HiddenState& state, std::span<const std::int64_t> hwnds);
// Non-zero ids of the listed windows whose path equals `path` ignoring ASCII case.
std::vector<std::uint32_t> pids_of_windows_with_path(std::span<const WindowInfo> windows, std::string_view path);
// Orders effect records by process id, keeping the order of equal ids.
template <typename Record>
void sort_by_pid(std::vector<Record>& records) {
    std::ranges::stable_sort(records, {}, &Record::pid);
}
// Some record is of that process.
template <typename Record>
bool holds_pid(std::span<const Record> records, std::uint32_t pid) {
    return std::ranges::any_of(records, [&](const Record& r) { return r.pid == pid; });
}
// The lists as recovery.json mirrors them (views into the state).
RecoveryLists snapshot_hidden_state(const HiddenState& state);

// The target's `process`, else the file name of its path, else empty.
std::string target_process_name(const Target& target);
// "{name}(hwnd={hwnd}, pid={pid})", name "未知进程" when unknown.
std::string describe_target(const Target& target);
// Up to eight items joined by "、"; more give the first eight and "、等 {n} 项".
std::string join_for_log(std::span<const std::string> items);
// join_for_log of the numbers (window handles, process ids), in their order.
template <typename Number>
std::string join_numbers_for_log(std::span<const Number> numbers) {
    std::vector<std::string> items;
    items.reserve(numbers.size());
    for (const Number number : numbers) items.push_back(std::to_string(number));
    return join_for_log(items);
}

}  // namespace veilmark
