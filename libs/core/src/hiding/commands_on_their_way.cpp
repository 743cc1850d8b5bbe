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
    since_.erase(since_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CommandsOnTheirWay::push(const WindowOnItsWay& entry, Clock::time_point now) {
    entries_.push_back(entry);
    since_.push_back(now);
}

void CommandsOnTheirWay::given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now, Clock::time_point now) {
    const std::size_t index = index_of(hwnd);
    const bool known = index < entries_.size();
    WindowOnItsWay entry = known ? entries_[index] : WindowOnItsWay{};
    const bool keep = add_command(entry, known, hwnd, pid, shows, visible_now);
    if (known && !keep) {
        erase_at(index);
    } else if (known) {
        entries_[index] = entry;
        since_[index] = now;
    } else if (keep) {
        push(entry, now);
    }
}

void CommandsOnTheirWay::seen(std::int64_t hwnd, bool visible, Clock::time_point now) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return;
    if (count_seen(entries_[index], visible)) since_[index] = now;
    if (entries_[index].changes == 0) erase_at(index);
}

bool CommandsOnTheirWay::shown_at(std::int64_t hwnd, Clock::time_point at) {
    const std::size_t index = index_of(hwnd);
    if (index == entries_.size()) return false;
    if (at < since_[index] + kShowReportTolerance) return false;
    WindowOnItsWay& entry = entries_[index];
    const std::uint32_t counted = entry.seen_visible ? 2 : 1;
    entry.changes = entry.changes > counted ? entry.changes - counted : 0;
    entry.seen_visible = true;
    since_[index] = at;
    if (entry.changes == 0) erase_at(index);
    return true;
}

void CommandsOnTheirWay::hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, Clock::time_point now) {
    if (find(hwnd)) return;
    push({hwnd, pid, false, 1, true}, now);
}

void CommandsOnTheirWay::take(const WindowOnItsWay& entry, Clock::time_point now) {
    const std::size_t index = index_of(entry.hwnd);
    if (index < entries_.size()) {
        entries_[index] = entry;
        since_[index] = now;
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
    if (count_seen(entry, windows.visible(entry.hwnd))) {
        since_[index] = now;
        changed = true;
    }
    if (entry.changes == 0) return false;
    // Shown as it will be, unchanged, for longer than a slow program takes:
    // changes were missed between looks.
    return entry.seen_visible != entry.shows || now - since_[index] < kCommandsSettleTime;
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
        since_[kept] = since_[i];
        ++kept;
    }
    changed = changed || kept < entries_.size();
    entries_.resize(kept);
    since_.resize(kept);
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
