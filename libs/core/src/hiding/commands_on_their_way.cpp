#include "veilmark/core/hiding/commands_on_their_way.hpp"

#include <algorithm>
#include <utility>

namespace veilmark {

bool command_shows(ShowCommand command) { return command != ShowCommand::Hide; }

namespace {

using Clock = std::chrono::steady_clock;

// Counts a change of visibility seen since the last look; true when one was.
bool count_seen(WindowOnItsWay& entry, bool visible_now) {
    if (visible_now == entry.seen_visible) return false;
    if (entry.changes > 0) --entry.changes;
    entry.seen_visible = visible_now;
    return true;
}

// What a command given now does to the entry of its window (none: a new
// one). False when the window needs no entry any more.
bool add_command(WindowOnItsWay& entry, bool known, std::int64_t hwnd, std::uint32_t pid, bool shows,
                 bool visible_now) {
    if (!known) {
        entry = WindowOnItsWay{hwnd, pid, shows, 1, visible_now};
        return visible_now != shows;
    }
    count_seen(entry, visible_now);
    if (pid != 0) entry.pid = pid;
    if (entry.changes == 0) {
        // Everything given before has landed.
        entry.shows = shows;
        entry.changes = 1;
        return visible_now != shows;
    }
    if (entry.shows != shows) {
        entry.shows = shows;
        ++entry.changes;
    }
    return true;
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

void CommandsOnTheirWay::push(const WindowOnItsWay& entry, Clock::time_point now) {
    entries_.push_back(entry);
    tracks_.push_back(Track{.began = now, .since = now, .known_at = now});
}

void CommandsOnTheirWay::saw_change(Track& track, Clock::time_point now) {
    track.since = track.known_at = now;
    // Reports come within moments; a program that never reports keeps only a few.
    constexpr std::size_t kLooksKept = 8;
    if (track.looks.size() == kLooksKept) track.looks.erase(track.looks.begin());
    track.looks.push_back(Look{now});
}

void CommandsOnTheirWay::given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now, Clock::time_point now) {
    const std::size_t index = index_of(hwnd);
    const bool known = index < entries_.size();
    WindowOnItsWay entry = known ? entries_[index] : WindowOnItsWay{};
    const bool changed = known && entry.seen_visible != visible_now;
    const bool keep = add_command(entry, known, hwnd, pid, shows, visible_now);
    if (known && !keep) {
        erase_at(index);
    } else if (known) {
        entries_[index] = entry;
        Track& track = tracks_[index];
        if (changed) saw_change(track, now);
        track.since = now;
        track.command_since_report = true;
    } else if (keep) {
        push(entry, now);
    }
}

void CommandsOnTheirWay::seen(std::int64_t hwnd, bool visible, Clock::time_point now) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return;
    if (count_seen(entries_[index], visible)) saw_change(tracks_[index], now);
    if (entries_[index].changes == 0) erase_at(index);
}

bool CommandsOnTheirWay::reported(std::int64_t hwnd, bool visible, Clock::time_point at) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return false;
    WindowOnItsWay& entry = entries_[index];
    Track& track = tracks_[index];
    const bool unreported_between = track.last_report == visible && track.command_since_report;
    track.last_report = visible;
    track.command_since_report = false;
    if (at + kReportTolerance < track.began) return false;
    // Reports come in the order of the changes: a look clearly older than
    // this one has had the reports of every change before it. One that may
    // be of a change after a look whose own change has been reported goes to
    // the next look, if any: counted there as that look's, it is not
    // counted twice.
    auto& looks = track.looks;
    while (!looks.empty() && (at > looks.front().at + kReportTolerance ||
                              (looks.front().matched && looks.size() > 1 && at + kReportTolerance >= looks.front().at)))
        looks.erase(looks.begin());
    std::uint32_t counted = 0;
    bool tells_now = true;  // it tells what the window is now
    if (!looks.empty()) {
        // A change before the oldest look still waiting (or right after
        // it): the first is the one that look counted; any other is one
        // the looks missed, as the window came back before the look (the
        // next report tells so), or one right after the last look.
        Look& look = looks.front();
        if (!std::exchange(look.matched, true)) return false;
        counted = 1;
        tells_now = looks.size() == 1 && at + kReportTolerance >= look.at;
    } else if (visible != entry.seen_visible || unreported_between) {
        // A change since what is known (and, when the last report went this
        // way too with a command given since, the unreported one between).
        counted = visible != entry.seen_visible ? 1 : 2;
    } else if (at >= track.known_at + kReportTolerance) {
        // The same way as what is known, and clearly newer: the window went
        // the other way in between, unreported.
        counted = 2;
    } else {
        // The change already known.
        return false;
    }
    entry.changes = entry.changes > counted ? entry.changes - counted : 0;
    if (tells_now) {
        entry.seen_visible = visible;
        track.since = std::max(track.since, at);
        track.known_at = std::max(track.known_at, at);
    }
    if (entry.changes == 0) erase_at(index);
    return true;
}

void CommandsOnTheirWay::answered_report(std::int64_t hwnd, bool visible) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return;
    tracks_[index].last_report = visible;
    tracks_[index].command_since_report = true;
}

void CommandsOnTheirWay::hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, Clock::time_point now) {
    if (find(hwnd)) return;
    push({hwnd, pid, false, 1, true}, now);
}

void CommandsOnTheirWay::take(const WindowOnItsWay& entry, Clock::time_point now) {
    const std::size_t index = index_of(entry.hwnd);
    if (index < entries_.size()) {
        entries_[index] = entry;
        tracks_[index] = Track{.began = now, .since = now, .known_at = now};
    } else if (entry.changes > 0) {
        push(entry, now);
    }
}

const WindowOnItsWay* CommandsOnTheirWay::find(std::int64_t hwnd) const {
    const std::size_t index = index_of(hwnd);
    return index < entries_.size() ? &entries_[index] : nullptr;
}

bool CommandsOnTheirWay::still_on_its_way(std::size_t index, WindowOps& windows, Clock::time_point now,
                                          bool& changed) {
    WindowOnItsWay& entry = entries_[index];
    if (!windows.exists(entry.hwnd)) return false;
    if (entry.pid != 0 && windows.process_id(entry.hwnd) != entry.pid) return false;
    Track& track = tracks_[index];
    if (count_seen(entry, windows.visible(entry.hwnd))) {
        saw_change(track, now);
        changed = true;
    }
    if (entry.changes == 0) return false;
    // Shown as it will be, unchanged, for longer than a slow program takes:
    // changes were missed between looks.
    return entry.seen_visible != entry.shows || now - track.since < kCommandsSettleTime;
}

void CommandsOnTheirWay::look(WindowOps& windows, std::int64_t hwnd) {
    const std::size_t index = index_of(hwnd);
    bool changed = false;
    if (index < entries_.size() && !still_on_its_way(index, windows, windows.now(), changed)) erase_at(index);
}

bool CommandsOnTheirWay::look_at_all(WindowOps& windows) {
    if (entries_.empty()) return false;
    const Clock::time_point now = windows.now();
    bool changed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!still_on_its_way(i, windows, now, changed)) continue;
        entries_[kept] = entries_[i];
        tracks_[kept] = tracks_[i];
        ++kept;
    }
    changed = changed || kept < entries_.size();
    entries_.resize(kept);
    tracks_.resize(kept);
    return changed;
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
