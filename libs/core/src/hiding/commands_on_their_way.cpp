#include "veilmark/core/hiding/commands_on_their_way.hpp"

#include <algorithm>
#include <utility>

namespace veilmark {

bool command_shows(ShowCommand command) { return command != ShowCommand::Hide; }

namespace {

// A crashed run's entry names how many changes were still to come; more
// than this is no file core wrote.
constexpr std::uint32_t kMostChangesTaken = 64;

// What the last report was, over every history that fits.
ReportedChange whose_change(std::uint8_t roles) {
    if (roles == static_cast<std::uint8_t>(ChangeRole::BeforeCommands)) return ReportedChange::BeforeCommands;
    if (roles == static_cast<std::uint8_t>(ChangeRole::Cores)) return ReportedChange::Cores;
    if (roles == static_cast<std::uint8_t>(ChangeRole::AfterCores)) return ReportedChange::AfterCores;
    return ReportedChange::Unclear;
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

void CommandsOnTheirWay::start(std::int64_t hwnd, std::uint32_t pid, const Look& look, SteadyTime now) {
    entries_.push_back(WindowOnItsWay{hwnd, pid, look.visible, 0, look.visible});
    tracks_.push_back(Track{.history = WindowHistory(look), .since = now, .looked_at = look.answered});
}

bool CommandsOnTheirWay::still_counted(std::size_t index) {
    Track& track = tracks_[index];
    track.reading = track.history.read();
    entries_[index].changes = track.reading.most_changes_to_come;
    return !track.reading.fits || track.reading.surely_landed < track.history.commands();
}

bool CommandsOnTheirWay::record_look(std::size_t index, const Look& look, bool before_a_command) {
    Track& track = tracks_[index];
    WindowOnItsWay& entry = entries_[index];
    track.history.looked(look, before_a_command);
    const bool changed = entry.seen_visible != look.visible;
    entry.seen_visible = look.visible;
    track.looked_at = look.answered;
    if (changed) {
        track.since = std::max(track.since, look.answered);
        track.left_in_doubt = false;
    }
    return changed;
}

void CommandsOnTheirWay::given(std::int64_t hwnd, std::uint32_t pid, bool shows, const Look& look) {
    // The command goes right after the look.
    const SteadyTime at = look.answered;
    std::size_t index = index_of(hwnd);
    if (index < entries_.size()) {
        record_look(index, look, true);
        if (!still_counted(index)) {
            // Everything given before has landed: counted afresh from this look.
            erase_at(index);
            index = entries_.size();
        }
    }
    if (index == entries_.size()) {
        // A command that finds the window as it would leave it changes
        // nothing: nothing of core's lands before it, and its program
        // changes nothing of its own while it is queued.
        if (look.visible == shows) return;
        start(hwnd, pid, look, at);
    } else if (pid != 0) {
        entries_[index].pid = pid;
    }
    Track& track = tracks_[index];
    track.history.command_given(shows, at);
    track.since = std::max(track.since, at);
    track.left_in_doubt = false;
    entries_[index].shows = shows;
    still_counted(index);
}

void CommandsOnTheirWay::seen(std::int64_t hwnd, const Look& look) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return;
    record_look(index, look, false);
    if (!still_counted(index)) erase_at(index);
}

ReportedChange CommandsOnTheirWay::reported(std::int64_t hwnd, bool visible, ReportTime time) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return ReportedChange::NotFollowed;
    reports_come_ = true;
    Track& track = tracks_[index];
    // A change clearly before the first command counted, from before any
    // recorded: none of core's.
    if (!track.history.reported(visible, time)) return ReportedChange::BeforeCommands;
    if (time.at - time.within > track.looked_at) entries_[index].seen_visible = visible;
    track.since = std::max(track.since, time.at - time.within);
    track.left_in_doubt = false;
    const bool counted = still_counted(index);
    const ReportedChange whose = whose_change(track.reading.last_report);
    if (!counted) erase_at(index);
    return whose;
}

bool CommandsOnTheirWay::may_have_landed(std::int64_t hwnd) const {
    const std::size_t index = index_of(hwnd);
    return index < entries_.size() && tracks_[index].reading.all_may_have_landed;
}

void CommandsOnTheirWay::hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, SteadyTime now) {
    if (find(hwnd)) return;
    start(hwnd, pid, Look::at(true, now), now);
    tracks_.back().history.command_given(false, now, true);
    entries_.back().shows = false;
    still_counted(entries_.size() - 1);
}

void CommandsOnTheirWay::take(const WindowOnItsWay& entry, SteadyTime now) {
    const std::size_t index = index_of(entry.hwnd);
    if (index < entries_.size()) erase_at(index);
    if (entry.changes == 0) return;
    // The crashed run's commands still to land: each turns the window the
    // other way, from how it was last seen, and the last leaves it as the
    // entry says.
    start(entry.hwnd, entry.pid, Look::at(entry.seen_visible, now), now);
    WindowHistory& history = tracks_.back().history;
    bool visible = entry.seen_visible;
    for (std::uint32_t change = 0; change < std::min(entry.changes, kMostChangesTaken); ++change) {
        visible = !visible;
        history.command_given(visible, now);
    }
    if (visible != entry.shows) history.command_given(entry.shows, now);
    entries_.back().shows = entry.shows;
    still_counted(entries_.size() - 1);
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
    const SteadyTime asked = windows.now();
    const bool visible = windows.visible(entry.hwnd);
    const Look look{visible, asked, windows.now()};
    if (record_look(index, look, false)) changed = true;
    if (!still_counted(index)) return false;
    Track& track = tracks_[index];
    if (!windows.answering(entry.hwnd)) {
        track.answering_since.reset();
    } else if (!track.answering_since) {
        track.answering_since = look.answered;
    }
    if (track.left_in_doubt || look.answered - track.since < kCommandsSettleTime) return true;
    // Nothing has changed for longer than a slow program takes. A program
    // found not answering since (busy with one message for seconds: hung,
    // or held suspended in the middle of one) may still hold every
    // command, and so may one that has only just woken.
    if (!track.answering_since || look.answered - *track.answering_since < kCommandsSettleTime) return true;
    // It has taken its messages all along since, as far as the system can
    // tell: where the system reports windows, a change that never came was
    // never made, so only the histories without one tell, until none has
    // for kLongestUnsettled; where it reports none (or more happened than
    // the record keeps), every command has landed, and the looks missed
    // what they did.
    if (reports_come_ && !track.history.overgrown() && look.answered - track.since < kLongestUnsettled &&
        !track.history.read_as_all_landed().fits)
        return true;
    // Shown against core's hide: the program showed the window again, and
    // the owner lets it go.
    if (visible && !entry.shows) {
        track.left_in_doubt = true;
        return true;
    }
    return false;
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
        if (kept != i) {
            entries_[kept] = std::move(entries_[i]);
            tracks_[kept] = std::move(tracks_[i]);
        }
        ++kept;
    }
    changed = changed || kept < entries_.size();
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(kept), tracks_.end());
    return changed;
}

std::vector<std::int64_t> CommandsOnTheirWay::left_in_doubt() const {
    std::vector<std::int64_t> windows;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (tracks_[i].left_in_doubt) windows.push_back(entries_[i].hwnd);
    return windows;
}

void CommandsOnTheirWay::let_go(std::int64_t hwnd) {
    const std::size_t index = index_of(hwnd);
    if (index < entries_.size()) erase_at(index);
}

bool CommandsOnTheirWay::will_show(WindowOps& windows, std::int64_t hwnd) const {
    if (const WindowOnItsWay* entry = find(hwnd)) return entry->shows;
    return windows.visible(hwnd);
}

std::vector<WindowOnItsWay> CommandsOnTheirWay::with_hides(std::span<const Target> records) const {
    CommandsOnTheirWay after = *this;
    // The hides go after everything known.
    SteadyTime at{};
    for (const Track& track : tracks_) at = std::max(at, track.history.latest());
    for (const Target& record : records) {
        if (record.restore == RestoreMode::Skip) continue;
        const WindowOnItsWay* known = after.find(record.hwnd);
        after.given(record.hwnd, record.pid, false, Look::at(!known || known->seen_visible, at));
    }
    return std::move(after.entries_);
}

}  // namespace veilmark
