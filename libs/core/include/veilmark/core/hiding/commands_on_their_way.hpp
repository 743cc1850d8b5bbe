// The show commands that core has given to windows and that their programs
// have not carried out yet. Other programs' windows only get their commands
// posted, and a slow, hung or frozen program carries them out much later,
// in order, also after core has gone: what such a window shows now is not
// what it will show. Every decision about a window (is it a target, is it
// invisible before the hide, does it still hide, may its process be frozen)
// is taken from what it will be once these commands have landed.
//
// A window is followed by the changes of its visibility still to come: each
// command that turns it the other way adds one, and each change seen at a
// look takes one away. Its entry goes once no change is left, or when the
// window has gone or its handle names another process's window. Once seen
// as it will be, the entry has done its work: what the program does with
// the window afterwards is the program's own choice. Two changes between
// two looks (hidden and shown again) are seen as none: the entry then stays
// with the window already as it will be, which is right about the end but
// would take a later change of the program's own for one of core's. So an
// entry whose window has shown as it will be, with no change seen, for
// kCommandsSettleTime goes too. The owner keeps looking while entries are
// left (see FollowUpPace).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

// Whether a window is visible once the command has been carried out.
bool command_shows(ShowCommand command);

// How long a window with commands still counted on their way must show as
// it will be, with no change seen, before they count as landed: longer than
// a slow program takes for the commands queued before them.
inline constexpr std::chrono::seconds kCommandsSettleTime{60};

// How much later than the last command given to a window, or the last
// change a look saw in it, a report of the system that the window became
// visible must be to count. The system dates its reports by a tick count
// that moves in steps of about 16 ms, so the report of a show that a look
// has already counted, or of one just before a command, can seem a little
// newer than that; one that is not clearly newer is left to the next look.
inline constexpr std::chrono::milliseconds kShowReportTolerance{20};

class CommandsOnTheirWay {
public:
    // A command that leaves the window visible (`shows`) or hidden has been
    // given to it; `visible_now` is what it shows as the command goes, `now`
    // the time of the clock that looks use.
    void given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now,
               std::chrono::steady_clock::time_point now);
    // The window was seen visible or not (a batch's wait for its commands).
    void seen(std::int64_t hwnd, bool visible, std::chrono::steady_clock::time_point now);
    // The system reported that the window became visible at `at`; the
    // caller has checked that it shows now. When the report is clearly
    // newer than the last command given to the window and the last change
    // seen in it (kShowReportTolerance), it counts: one change when the
    // window was last seen hidden, two when it was last seen visible (it
    // was hidden in between). Otherwise the next look decides. True when
    // it counted.
    bool shown_at(std::int64_t hwnd, std::chrono::steady_clock::time_point at);
    // A window that shows now may still get a hide given before core's
    // start (a crashed run gave it): counted as on its way, unless an entry
    // from that run already says what is to come.
    void hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, std::chrono::steady_clock::time_point now);
    // An entry as a crashed run left it in recovery.json.
    void take(const WindowOnItsWay& entry, std::chrono::steady_clock::time_point now);

    // Looks at the window (when it has an entry) and counts what changed.
    void look(WindowOps& windows, std::int64_t hwnd);
    // Looks at every window with an entry; true when a change was seen or
    // an entry went.
    bool look_at_all(WindowOps& windows);

    // The entry of a window with commands on their way; none otherwise.
    const WindowOnItsWay* find(std::int64_t hwnd) const;
    // Visible once core's commands have landed: by its entry, else as now.
    bool will_show(WindowOps& windows, std::int64_t hwnd) const;

    // The entries as they will be once hides are given to these windows,
    // each visible now unless its entry says otherwise (for recovery.json,
    // written before the commands go).
    std::vector<WindowOnItsWay> with_hides(std::span<const Target> records) const;

    // Some window is hidden or shown only between two commands still on
    // their way (two changes or more to come).
    bool any_between_commands() const {
        return std::ranges::any_of(entries_, [](const WindowOnItsWay& w) { return w.changes >= 2; });
    }

    std::span<const WindowOnItsWay> entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        since_.clear();
    }

private:
    std::size_t index_of(std::int64_t hwnd) const;  // size() when none
    void erase_at(std::size_t index);
    void push(const WindowOnItsWay& entry, std::chrono::steady_clock::time_point now);
    // False when the entry is done; `changed` tells whether a change was seen.
    bool still_on_its_way(std::size_t index, WindowOps& windows, std::chrono::steady_clock::time_point now,
                          bool& changed);

    // In the order the windows were first given a command; `since_` holds,
    // for each, when a change was last given or seen.
    std::vector<WindowOnItsWay> entries_;
    std::vector<std::chrono::steady_clock::time_point> since_;
};

}  // namespace veilmark
