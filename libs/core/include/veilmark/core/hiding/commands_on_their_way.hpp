// The show commands that core has given to windows and that their programs
// have not carried out yet. Other programs' windows only get their commands
// posted, and a slow, hung or frozen program carries them out much later,
// in order, also after core has gone: what such a window shows now is not
// what it will show. Every decision about a window (is it a target, is it
// invisible before the hide, does it still hide, may its process be frozen)
// is taken from what it will be once these commands have landed.
//
// A window's entry keeps the record of its commands since the first one
// still counted: each command with the moment it went and what the window
// showed as it went, every look, and every report of the system
// (WindowHistory). A report comes late, possibly after later commands; it
// is placed against every command: a change dated clearly before a command
// went is neither its landing nor any later one's. What every history that
// fits the record agrees on is what is known; where the histories differ,
// the entry stays, and so does the window's record in the hidden list.
// The entry goes once every command has landed in every history: the
// window is its program's from then on.
//
// Time alone takes a command as landed only where nothing else can tell:
// once kCommandsSettleTime has passed since the command went, with no
// change seen or reported, and every look for as long has found the
// window's program answering messages (a program that was hung, and has
// only just woken, may still have the command ahead of it). Then, where
// the system reports the changes of other programs' windows, only the
// histories in which no such change went unreported still fit; where it
// reports none (Wine), every command has landed, as the program has taken
// its messages since; and where no history fits the reports for
// kLongestUnsettled, the same. A window that then shows against core's
// last hide is its program's, and is left to the owner to let go
// (left_in_doubt). The owner keeps looking while entries are left (see
// FollowUpPace).
//
// What "answering" can see (WindowOps::answering) bounds what time can
// tell: a program suspended while it waited for its messages still
// answers, and one that keeps taking messages far behind in its queue
// does too; and a program may change its window while core's commands wait
// in its queue, which no history has. So every record let go because its
// program showed the window, on a reading or on time alone, gets a show
// behind core's commands (let_go_of_shown_window): a hide still queued
// lands before it, and the window ends on screen, never hidden with no
// record.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/hiding/window_history.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

// Whether a window is visible once the command has been carried out.
bool command_shows(ShowCommand command);

// How long after core's last command to a window, with no change seen or
// reported, and how long its program must have been found answering
// messages at every look, before that command counts as landed for lack of
// anything else to tell: longer than a slow program takes for the commands
// queued before it.
inline constexpr std::chrono::seconds kCommandsSettleTime{60};

// How long after core's last command to a window, with no change seen or
// reported, its commands may stay unsettled by the system's reports while
// its program answers: past it they count as landed as they do where the
// system reports nothing (a change that was never reported, a report dated
// outside the tolerance, an order no history has). A window that then
// shows against core's hide is let go with a show behind it, and the entry
// of that show goes after as long again: nothing lives on for ever while
// its program answers (one that does not may still hold the commands, and
// keeps its entry until it answers again).
inline constexpr std::chrono::minutes kLongestUnsettled{3};

// Whose change a report of the system tells of, for a window that core has
// given commands to.
enum class ReportedChange : std::uint8_t {
    NotFollowed,     // nothing of core's is counted on its way to the window
    BeforeCommands,  // before core's commands counted, or between them: a later one decides
    Unclear,         // the histories that fit differ (or none fits)
    Cores,           // one of core's commands landing
    AfterCores,      // after the last of them landed: the program's own
};

class CommandsOnTheirWay {
public:
    // A command that leaves the window visible (`shows`) or hidden has been
    // given to it, right after `look` (what it showed as the command went).
    void given(std::int64_t hwnd, std::uint32_t pid, bool shows, const Look& look);
    // The same after a look that took no time, at `now`.
    void given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now, SteadyTime now) {
        given(hwnd, pid, shows, Look::at(visible_now, now));
    }
    // The window was looked at (a batch's wait for its commands).
    void seen(std::int64_t hwnd, const Look& look);
    void seen(std::int64_t hwnd, bool visible, SteadyTime now) { seen(hwnd, Look::at(visible, now)); }
    // The system reported that the window became visible or hidden.
    ReportedChange reported(std::int64_t hwnd, bool visible, ReportTime time);
    // Whether, in some history that fits, every command counted for the
    // window has landed: the window may be its program's again.
    bool may_have_landed(std::int64_t hwnd) const;
    // A window that shows now may still get a hide of core's given earlier:
    // one a crashed run gave, or one that a reading took as landed when it
    // was the program's own change. Counted as a hide that may come, or may
    // not (it lands in its place, or never), unless an entry already says
    // what is to come.
    void hide_may_be_on_its_way(std::int64_t hwnd, std::uint32_t pid, SteadyTime now);
    // An entry as a crashed run left it in recovery.json.
    void take(const WindowOnItsWay& entry, SteadyTime now);

    // Looks at the window (when it has an entry) and counts what changed.
    void look(WindowOps& windows, std::int64_t hwnd);
    // Looks at every window with an entry; true when a change was seen or
    // an entry went.
    bool look_at_all(WindowOps& windows);
    // The windows whose commands have been taken as landed after the
    // settle time, their program answering, and that show against core's
    // last hide: their program showed them again and has the last word.
    // Their entries stay until the owner lets them go: a command given to
    // the window clears the mark, and so does let_go, which drops the entry.
    std::vector<std::int64_t> left_in_doubt() const;
    void let_go(std::int64_t hwnd);

    // The entry of a window with commands on their way; none otherwise.
    const WindowOnItsWay* find(std::int64_t hwnd) const;
    // Visible once core's commands have landed: by its entry, else as now.
    bool will_show(WindowOps& windows, std::int64_t hwnd) const;

    // The entries as they will be once hides are given to these windows,
    // each visible now unless its entry says otherwise (for recovery.json,
    // written before the commands go).
    std::vector<WindowOnItsWay> with_hides(std::span<const Target> records) const;

    // Some window may be hidden or shown only between two commands still
    // on their way (two changes or more to come).
    bool any_between_commands() const {
        return std::ranges::any_of(entries_, [](const WindowOnItsWay& w) { return w.changes >= 2; });
    }

    std::span<const WindowOnItsWay> entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // Forgets every entry (what the system does with reports stays known).
    void clear() {
        entries_.clear();
        tracks_.clear();
    }

private:
    // What the entry of a window knows besides its public view.
    struct Track {
        WindowHistory history;
        WindowHistory::Reading reading;
        // When a command last went or a change was last seen or reported
        // (the settle time runs from it), and when the window was last
        // looked at (a report dated clearly after it tells what the window
        // shows; reports among themselves come in order).
        SteadyTime since;
        SteadyTime looked_at;
        // Since when every look has found the window's program answering
        // messages (none: the last look found it not answering, or none
        // has asked yet).
        std::optional<SteadyTime> answering_since;
        // Taken as landed after the settle time, shown against core's hide.
        bool left_in_doubt = false;
    };

    std::size_t index_of(std::int64_t hwnd) const;  // size() when none
    void erase_at(std::size_t index);
    void start(std::int64_t hwnd, std::uint32_t pid, const Look& look, SteadyTime now);
    // Reads the record again after new evidence; false when every command
    // has landed (the caller lets the entry go).
    bool still_counted(std::size_t index);
    // A look at the window: true when it saw a change.
    bool record_look(std::size_t index, const Look& look, bool before_a_command);
    // False when the entry is done; `changed` tells whether a change was seen.
    bool still_on_its_way(std::size_t index, WindowOps& windows, bool& changed);

    // In the order the windows were first given a command, each with its track.
    std::vector<WindowOnItsWay> entries_;
    std::vector<Track> tracks_;
    // The system has reported a change of a window that core follows:
    // it reports other programs' windows (Windows does; Wine does not).
    bool reports_come_ = false;
};

}  // namespace veilmark
