// The show commands that core has given to windows and that their programs
// have not carried out yet. Other programs' windows only get their commands
// posted, and a slow, hung or frozen program carries them out much later,
// in order, also after core has gone: what such a window shows now is not
// what it will show. Every decision about a window (is it a target, is it
// invisible before the hide, does it still hide, may its process be frozen)
// is taken from what it will be once these commands have landed.
//
// A window's entry counts the changes of its visibility that core's
// commands make from the moment the first of them was given (its start),
// and how many of them are known to have happened since: its entry goes
// once every one has. Looks and the system's reports each give a count that
// the window has reached at least, and the larger of the two is what is
// known, so that a change seen by a look and reported as well counts once:
// - a look sees the window one way or the other: when that is not the way
//   the count known so far leaves it, one more change has happened;
// - the reports of one window come late, in the order of its changes, each
//   the other way from the one before, and dated by a coarse tick: one
//   placed clearly after the start is one more change since, and the window
//   has made an odd number of changes since the start exactly when it is
//   the other way from then;
// - a report from before the start is none of core's commands, and so is a
//   first one within a tick of it that goes the way the window was then
//   (the change that left it so); any other within a tick of the start is
//   unclear (before it, or its landing) and does not count. Where nothing
//   settles it, the entry stays as it is, which keeps the window's record.
// What the program does with the window once every change has happened is
// its own choice. A window that shows as it will be, with no change seen or
// reported for kCommandsSettleTime, has its entry go too (the changes were
// missed, or unclear). The owner keeps looking while entries are left (see
// FollowUpPace).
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

// How far the time of a report of the system can be off by the agent's
// clock. The system dates its reports by a tick count that moves in steps
// of about 16 ms.
inline constexpr std::chrono::milliseconds kReportTolerance{20};

// When a report says its change happened, and how far that can be off.
struct ReportTime {
    ReportTime(std::chrono::steady_clock::time_point time, std::chrono::milliseconds off_by = kReportTolerance)
        : at(time), within(off_by) {}
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds within;
};

// Whose change a report of the system tells of, for a window that core has
// given commands to.
enum class ReportedChange : std::uint8_t {
    NotFollowed,     // nothing of core's is counted on its way to the window
    BeforeCommands,  // it happened before the first command counted
    Unclear,         // within a tick of that command: before it, or its landing
    Cores,           // one of core's commands landing
    AfterCores,      // after the last of them landed: the program's own
};

class CommandsOnTheirWay {
public:
    // A command that leaves the window visible (`shows`) or hidden has been
    // given to it; `visible_now` is what it shows as the command goes (a
    // look), `now` the time of the clock that looks use, read after that
    // look and before the command. One that goes the way of the one change
    // still counted, to a window seen the other way, starts the count
    // afresh: whether or not that change has landed, one is to come.
    void given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now,
               std::chrono::steady_clock::time_point now);
    // The window was seen visible or not at `now`, read after the look (a
    // batch's wait for its commands).
    void seen(std::int64_t hwnd, bool visible, std::chrono::steady_clock::time_point now);
    // The system reported that the window became visible or hidden.
    ReportedChange reported(std::int64_t hwnd, bool visible, ReportTime time);
    // Whether every change still counted for the window may have happened
    // after all, if the reports within a tick of its first command told of
    // its landing: the window may be its program's again.
    bool may_have_landed(std::int64_t hwnd) const;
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
    // The windows whose program showed them again while core's hide may
    // still have been on its way (unclear reports), and that have stayed
    // so, with no change seen, for kCommandsSettleTime: their program has
    // the last word. Their entries stay until the owner has acted on them.
    std::vector<std::int64_t> left_in_doubt() const;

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
        tracks_.clear();
    }

private:
    // What the entry of a window knows besides its public view.
    struct Track {
        // When the first command counted was given, and whether the window
        // was visible then.
        std::chrono::steady_clock::time_point start;
        bool from = false;
        // The changes that the commands counted make from the start, and
        // those known to have happened since.
        std::uint32_t total = 0;
        std::uint32_t known = 0;
        // Reports placed clearly after the start, and those within a tick of
        // it; which way the last of either went.
        std::uint32_t reported = 0;
        std::uint32_t unclear = 0;
        bool last_report_visible = false;
        // When a command was last given or a change last learnt of (the
        // settle time runs from it), and when what `seen_visible` says was
        // learnt.
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point state_at;
        // Shown against the hide still counted, unclear, for the settle time.
        bool in_doubt_too_long = false;
    };

    std::size_t index_of(std::int64_t hwnd) const;  // size() when none
    void erase_at(std::size_t index);
    void push(std::int64_t hwnd, std::uint32_t pid, bool from, bool to, std::uint32_t total,
              std::chrono::steady_clock::time_point now);
    // At least `count` changes since the start, the last of them leaving the
    // window `visible`.
    void learn(std::size_t index, std::uint32_t count, bool visible);
    // The window was seen `visible` at `now`: one more change when the
    // count known so far leaves it the other way. True when it did.
    bool saw(std::size_t index, bool visible, std::chrono::steady_clock::time_point now);
    // False when the entry is done; `changed` tells whether a change was seen.
    bool still_on_its_way(std::size_t index, WindowOps& windows, bool& changed);

    // In the order the windows were first given a command, each with its track.
    std::vector<WindowOnItsWay> entries_;
    std::vector<Track> tracks_;
};

}  // namespace veilmark
