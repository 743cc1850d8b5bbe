#include "veilmark/core/hiding/commands_on_their_way.hpp"

#include <algorithm>
#include <utility>

namespace veilmark {

bool command_shows(ShowCommand command) { return command != ShowCommand::Hide; }

namespace {

using Clock = std::chrono::steady_clock;

// The fewest changes of visibility, at least `count`, that take a window
// from `from` to `visible`: an odd number exactly when the two differ.
std::uint32_t changes_to_reach(std::uint32_t count, bool from, bool visible) {
    const bool odd = count % 2 == 1;
    return odd == (visible != from) ? count : count + 1;
}

}  // namespace

std::size_t CommandsOnTheirWay::index_of(std::int64_t hwnd) const {
    const auto it = std::ranges::find(entries_, hwnd, &WindowOnItsWay::hwnd);
    return static_cast<std::size_t>(it - entries_.begin());
}

void CommandsOnTheirWay::erase_at(std::size_t index) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CommandsOnTheirWay::push(std::int64_t hwnd, std::uint32_t pid, bool from, bool to, std::uint32_t total,
                              Clock::time_point now) {
    entries_.push_back(WindowOnItsWay{hwnd, pid, to, total, from});
    tracks_.push_back(Track{.start = now, .from = from, .total = total, .since = now, .state_at = now});
}

void CommandsOnTheirWay::learn(std::size_t index, std::uint32_t count, bool visible) {
    Track& track = tracks_[index];
    track.known = std::max(track.known, changes_to_reach(count, track.from, visible));
    entries_[index].changes = track.total > track.known ? track.total - track.known : 0;
}

bool CommandsOnTheirWay::saw(std::size_t index, bool visible, Clock::time_point now) {
    Track& track = tracks_[index];
    const std::uint32_t before = track.known;
    learn(index, before, visible);
    entries_[index].seen_visible = visible;
    track.state_at = now;
    if (track.known == before) return false;
    track.since = now;
    track.in_doubt_too_long = false;
    return true;
}

void CommandsOnTheirWay::given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now, Clock::time_point now) {
    std::size_t index = index_of(hwnd);
    if (index < entries_.size()) {
        saw(index, visible_now, now);
        if (entries_[index].changes == 0) {
            // Everything given before has landed.
            erase_at(index);
            index = entries_.size();
        }
    }
    if (index == entries_.size()) {
        if (visible_now != shows) push(hwnd, pid, visible_now, shows, 1, now);
        return;
    }
    WindowOnItsWay& entry = entries_[index];
    Track& track = tracks_[index];
    if (pid != 0) entry.pid = pid;
    if (entry.shows != shows) {
        ++track.total;
        entry.shows = shows;
    } else if (entry.changes == 1) {
        // One change still to come the way this command goes, and the window
        // the other way now: whether or not that change lands before this
        // command (or has landed, and the program turned the window back),
        // exactly one is to come, counted from now.
        track = Track{.start = now, .from = visible_now, .total = 1, .state_at = now};
    }
    track.since = now;
    track.in_doubt_too_long = false;
    entry.changes = track.total - track.known;
}

void CommandsOnTheirWay::seen(std::int64_t hwnd, bool visible, Clock::time_point now) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return;
    saw(index, visible, now);
    if (entries_[index].changes == 0) erase_at(index);
}

ReportedChange CommandsOnTheirWay::reported(std::int64_t hwnd, bool visible, ReportTime time) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return ReportedChange::NotFollowed;
    Track& track = tracks_[index];
    // Placed against the first command counted: before it, within a tick
    // of it, or clearly after.
    if (time.at + time.within < track.start) return ReportedChange::BeforeCommands;
    if (time.at - time.within < track.start) {
        // The first change since the start goes away from how the window
        // was then: a first report that goes that way is of the change
        // that left it so.
        if (track.reported + track.unclear == 0 && visible == track.from) return ReportedChange::BeforeCommands;
        ++track.unclear;
        track.last_report_visible = visible;
        return ReportedChange::Unclear;
    }
    track.last_report_visible = visible;
    // One more change since the start; which one, the way it went tells.
    const std::uint32_t change = changes_to_reach(++track.reported, track.from, visible);
    if (time.at - time.within > track.state_at) {
        entries_[index].seen_visible = visible;
        track.state_at = time.at;
    }
    if (change > track.known) {
        learn(index, change, visible);
        track.since = std::max(track.since, time.at);
        track.in_doubt_too_long = false;
    }
    const ReportedChange whose = change > track.total ? ReportedChange::AfterCores : ReportedChange::Cores;
    if (entries_[index].changes == 0) erase_at(index);
    return whose;
}

bool CommandsOnTheirWay::may_have_landed(std::int64_t hwnd) const {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return false;
    const Track& track = tracks_[index];
    if (track.unclear == 0) return false;
    const std::uint32_t at_most =
        changes_to_reach(track.reported + track.unclear, track.from, track.last_report_visible);
    return std::max(track.known, at_most) >= track.total;
}

void CommandsOnTheirWay::hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, Clock::time_point now) {
    if (find(hwnd)) return;
    push(hwnd, pid, true, false, 1, now);
}

void CommandsOnTheirWay::take(const WindowOnItsWay& entry, Clock::time_point now) {
    const std::size_t index = index_of(entry.hwnd);
    if (index < entries_.size()) erase_at(index);
    if (entry.changes == 0) return;
    push(entry.hwnd, entry.pid, entry.seen_visible, entry.shows, entry.changes, now);
}

const WindowOnItsWay* CommandsOnTheirWay::find(std::int64_t hwnd) const {
    const std::size_t index = index_of(hwnd);
    return index < entries_.size() ? &entries_[index] : nullptr;
}

bool CommandsOnTheirWay::still_on_its_way(std::size_t index, WindowOps& windows, bool& changed) {
    const WindowOnItsWay& entry = entries_[index];
    if (!windows.exists(entry.hwnd)) return false;
    if (entry.pid != 0 && windows.process_id(entry.hwnd) != entry.pid) return false;
    // Dated once it has looked: a change that lands while the look asks is
    // never dated before it happened.
    const bool visible = windows.visible(entry.hwnd);
    const Clock::time_point now = windows.now();
    if (saw(index, visible, now)) changed = true;
    if (entry.changes == 0) return false;
    Track& track = tracks_[index];
    if (now - track.since < kCommandsSettleTime) return true;
    // Unchanged for longer than a slow program takes. Shown as it will be:
    // the changes were missed between looks, or unclear.
    if (entry.seen_visible == entry.shows) return false;
    // Not yet as it will be: a program held suspended carries the commands
    // out once it runs, unless unclear reports may have told of their
    // landing. Then a window hidden against core's show is its program's;
    // one shown against core's hide is let go by the owner.
    if (!may_have_landed(entry.hwnd)) return true;
    if (entry.shows) return false;
    track.in_doubt_too_long = true;
    return true;
}

void CommandsOnTheirWay::look(WindowOps& windows, std::int64_t hwnd) {
    const std::size_t index = index_of(hwnd);
    bool changed = false;
    if (index < entries_.size() && !still_on_its_way(index, windows, changed)) erase_at(index);
}

bool CommandsOnTheirWay::look_at_all(WindowOps& windows) {
    if (entries_.empty()) return false;
    bool changed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!still_on_its_way(i, windows, changed)) continue;
        entries_[kept] = entries_[i];
        tracks_[kept] = tracks_[i];
        ++kept;
    }
    changed = changed || kept < entries_.size();
    entries_.resize(kept);
    tracks_.resize(kept);
    return changed;
}

std::vector<std::int64_t> CommandsOnTheirWay::left_in_doubt() const {
    std::vector<std::int64_t> windows;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (tracks_[i].in_doubt_too_long) windows.push_back(entries_[i].hwnd);
    return windows;
}

bool CommandsOnTheirWay::will_show(WindowOps& windows, std::int64_t hwnd) const {
    if (const WindowOnItsWay* entry = find(hwnd)) return entry->shows;
    return windows.visible(hwnd);
}

std::vector<WindowOnItsWay> CommandsOnTheirWay::with_hides(std::span<const Target> records) const {
    CommandsOnTheirWay after = *this;
    for (const Target& record : records) {
        if (record.restore == RestoreMode::Skip) continue;
        const WindowOnItsWay* known = after.find(record.hwnd);
        after.given(record.hwnd, record.pid, false, !known || known->seen_visible, Clock::time_point{});
    }
    return std::move(after.entries_);
}

}  // namespace veilmark
