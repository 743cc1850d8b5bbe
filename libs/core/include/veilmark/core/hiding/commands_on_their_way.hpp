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
// look, or reported by the system, takes one away. Its entry goes once no
// change is left, or when the window has gone or its handle names another
// process's window. Once seen as it will be, the entry has done its work:
// what the program does with the window afterwards is the program's own
// choice. Two changes between two looks (hidden and shown again) are seen
// as none; the system's reports of them, which come in the order the
// changes happened, count them. Where no report comes, the entry stays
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
#include <optional>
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

// How far apart in time a report of the system and what core learnt of the
// window (the command that began its entry, or a change a look saw or a
// report told) must be for their order to be clear. The system dates its
// reports by a tick count that moves in steps of about 16 ms: the report of
// a change that a look has already counted can seem a little newer than
// that look, and one of a change right after it a little older.
inline constexpr std::chrono::milliseconds kReportTolerance{20};

class CommandsOnTheirWay {
public:
    // A command that leaves the window visible (`shows`) or hidden has been
    // given to it; `visible_now` is what it shows as the command goes, `now`
    // the time of the clock that looks use.
    void given(std::int64_t hwnd, std::uint32_t pid, bool shows, bool visible_now,
               std::chrono::steady_clock::time_point now);
    // The window was seen visible or not (a batch's wait for its commands).
    void seen(std::int64_t hwnd, bool visible, std::chrono::steady_clock::time_point now);
    // The system reported that the window became visible (`shown_at`) or
    // hidden (`hidden_at`) at `at`. The reports of one window come in the
    // order of its changes, each the other way from the one before, but
    // late (after later looks, even after later commands) and dated by a
    // coarse tick (kReportTolerance). A report counts a change that no look
    // has counted:
    // - of the changes up to a look that saw the window changed, the first
    //   reported is the one that look counted, and any other one the looks
    //   missed (the window went and came back between two looks);
    // - after every such look, one the other way from what is known counts;
    //   one the same way tells of the change already known, unless it is
    //   clearly newer, or the window's last report went the same way too
    //   and a command has been given since: then the window went the other
    //   way in between, unreported, and both changes count.
    // A change before the first command is none of core's. True when it
    // counted.
    bool shown_at(std::int64_t hwnd, std::chrono::steady_clock::time_point at) { return reported(hwnd, true, at); }
    bool hidden_at(std::int64_t hwnd, std::chrono::steady_clock::time_point at) { return reported(hwnd, false, at); }
    // The commands just given to the window answer the system's report that
    // it became visible (or hidden): that report counts as its last one.
    void answered_report(std::int64_t hwnd, bool visible);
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
        tracks_.clear();
    }

private:
    // A look that saw the window changed.
    struct Look {
        std::chrono::steady_clock::time_point at;
        bool matched = false;  // the report of a change before it has come
    };
    // What the entry of a window knows besides its count.
    struct Track {
        // When the first command was given: changes before it are none of
        // core's.
        std::chrono::steady_clock::time_point began;
        // When a command was last given or a change seen (the settle time
        // runs from it).
        std::chrono::steady_clock::time_point since;
        // When a change was last seen or reported.
        std::chrono::steady_clock::time_point known_at;
        // The looks that saw a change, oldest first, while reports of the
        // changes before them may still come.
        std::vector<Look> looks;
        // Which way the last report of the window went (none yet), and
        // whether a command has been given to it since.
        std::optional<bool> last_report;
        bool command_since_report = false;
    };
    // A look (or a command) saw the window changed.
    static void saw_change(Track& track, std::chrono::steady_clock::time_point now);
    bool reported(std::int64_t hwnd, bool visible, std::chrono::steady_clock::time_point at);
    std::size_t index_of(std::int64_t hwnd) const;  // size() when none
    void erase_at(std::size_t index);
    void push(const WindowOnItsWay& entry, std::chrono::steady_clock::time_point now);
    // False when the entry is done; `changed` tells whether a change was seen.
    bool still_on_its_way(std::size_t index, WindowOps& windows, std::chrono::steady_clock::time_point now,
                          bool& changed);

    // In the order the windows were first given a command, each with its track.
    std::vector<WindowOnItsWay> entries_;
    std::vector<Track> tracks_;
};

}  // namespace veilmark
