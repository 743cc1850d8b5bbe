// What core knows of one window's visibility since it gave the window a
// command, and the histories of the window that fit it.
//
// Core only posts its commands to other programs' windows; a program
// carries them out in order, when it gets to them. What core learns of the
// window comes from three sources, each with its own clock:
// - core's commands, each given at a known moment, after a look at the
//   window (what the window showed as the command went);
// - looks, each asked and answered within a known span;
// - the system's reports of the window's changes, in the order they
//   happened, each dated to within a tolerance, and handled late: after
//   later looks and later commands, possibly long after.
// A history of the window is the sequence of its changes of visibility,
// each either one of core's commands landing (no earlier than it was
// given, after the one before it) or the program's own change, which a
// program only makes while nothing of core's is queued for the window (up
// to the very moment a command goes). A command that finds the window as
// it would leave it lands without a change. Every report is a change of the
// history; a look sees the state the history is in at its moment; a look
// that sees the window the other way from the reports so far stands for
// changes not reported yet.
//
// Reading the record tries every such history at once (a search over how
// many reports, looks and commands each history has passed, keeping the
// earliest moment each combination can be reached), and says what every
// fitting history agrees on: how many commands have surely landed, whether
// all may have, how many changes may still be to come, and what the last
// report was in each.
//
// Most of what comes is later than everything recorded: a look or a
// command after every report could have happened. Such an event only
// moves on where the histories can end (their ends), without a search; a
// report starts the search again (even one after every look rules out
// histories that ended before it).
//
// A program may in truth change its window while core's commands wait in
// its queue (a handler that hides and shows it, a message sent to it): no
// history here has that, so a reading may take the program's change for
// core's landing. Whoever lets a record go on such a reading gives the
// window a show behind core's commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veilmark {

using SteadyTime = std::chrono::steady_clock::time_point;

// How far the time of a report of the system can be off by the agent's
// clock. The system dates its reports by a tick count that moves in steps
// of about 16 ms.
inline constexpr std::chrono::milliseconds kReportTolerance{20};

// When a report of the system says its change happened, and how far that
// can be off either way.
struct ReportTime {
    ReportTime(SteadyTime time, std::chrono::milliseconds off_by) : at(time), within(off_by) {}
    SteadyTime at;
    std::chrono::milliseconds within;
};

// A look at a window: whether it was visible, asked no earlier than
// `asked`, and dated `answered`, read once the answer had come (a change
// that lands while the look asks is never dated before it happened).
struct Look {
    bool visible = false;
    SteadyTime asked;
    SteadyTime answered;

    // A look that took no time.
    static Look at(bool visible, SteadyTime instant) { return Look{visible, instant, instant}; }
};

// What a reported change was, in one history that fits.
enum class ChangeRole : std::uint8_t {
    // Before core's commands counted, or the program's own while none of
    // them was queued: a command given after it decides what the window
    // will be.
    BeforeCommands = 1,
    // One of core's commands landing.
    Cores = 2,
    // The program's own, once every command of core's had landed.
    AfterCores = 4,
};

class WindowHistory {
public:
    // The most reports, looks and commands a record is searched with,
    // counted together as the search counts its steps (one more of each,
    // times each other): a program held hung while the user gives its
    // window command after command, or one that keeps changing its window
    // against core's commands, would grow it without bound. Past this, no
    // more reports or looks are kept, and the record knows of no command
    // landed (see overgrown()).
    static constexpr std::size_t kMostSteps = 20'000;

    // Begun by the look taken right before core's first command.
    explicit WindowHistory(const Look& first_look);

    // A look at the window, later than everything recorded so far;
    // `before_a_command`: taken right before core gives the window one.
    void looked(const Look& look, bool before_a_command = false);
    // A command of core's that leaves the window visible (`shows`) or
    // hidden went at `at`, right after the last look. One that `may_not_be`
    // is a command that a run of core may have given, or may not (or that
    // may have landed before the record began): it lands in its place, or
    // not at all.
    void command_given(bool shows, SteadyTime at, bool may_not_be = false);
    // The system reported that the window became visible or hidden. False
    // when the change was clearly before the first look and nothing
    // recorded came after it: it tells nothing of core's commands, and is
    // not kept.
    bool reported(bool visible, ReportTime time);

    // What every history that fits agrees on.
    struct Reading {
        bool fits = false;                       // some history fits everything known
        std::size_t surely_landed = 0;           // commands landed in every history (the first ones)
        bool all_may_have_landed = false;        // in some history, every command has landed
        std::uint32_t most_changes_to_come = 0;  // in any history
        std::uint8_t last_report = 0;            // ChangeRole bits of the last report, over every history
    };
    // Reports are taken as complete (each change of the window is
    // reported, in order); only where no history fits that way (a report
    // the system never sent) may a change have gone unreported.
    Reading read();
    // As read(), of the histories in which every command has landed by
    // now (its program has answered messages since the last one went), and
    // with complete reports: a change that never came would have been
    // reported by now.
    Reading read_as_all_landed();
    // As read() (or read_as_all_landed()), by a search over the whole
    // record, however it came: what moving the ends on must agree with.
    Reading read_by_search(bool all_landed = false) const;

    std::size_t commands() const { return commands_.size(); }
    // More happened than the record keeps: read() knows of no command
    // landed, and only the owner's time and looks can settle it.
    bool overgrown() const { return overgrown_; }
    // The latest moment anything recorded happened, was looked at or given.
    SteadyTime latest() const { return latest_; }

private:
    struct Command {
        bool shows = false;
        SteadyTime given_at;
        bool may_not_be = false;

        // Lands with no change from `visible`, or not at all.
        bool lands_unseen(bool visible) const { return shows == visible || may_not_be; }
    };
    struct Report {
        bool visible = false;
        SteadyTime earliest;
        SteadyTime latest;
    };
    struct KeptLook {
        Look look;
        bool before_a_command = false;
    };
    // Where a history that has passed every report and look can be: how
    // many commands have landed, the window then, what the last report was,
    // and the earliest moment it can be there.
    struct End {
        std::size_t landed = 0;
        bool visible = false;
        std::uint8_t tag = 0;
        SteadyTime at;
    };
    class Search;
    class Ends;
    template <typename Way>
    static void each_way(std::span<const Command> commands, SteadyTime from, SteadyTime first, SteadyTime last,
                         std::size_t landed, bool to, Way&& way);

    // The search over the whole record; the ends of the histories that
    // fit with complete reports are kept when some do.
    Reading search(bool all_landed);
    std::vector<End> searched_ends(bool reports_complete) const;
    // The reading of the ends a search with complete reports found; where
    // it found none, the reading with reports missing.
    Reading reading_of_searched(std::span<const End> ends, bool all_landed) const;
    // Where nothing fits with complete reports.
    Reading reading_with_reports_missing() const;
    Reading reading_of(std::span<const End> ends, bool all_landed) const;
    Reading overgrown_reading() const;
    // The changes the commands from `first` on make, from `visible`.
    std::uint32_t changes_from(std::size_t first, bool visible) const;
    // Moves the ends on past a look just recorded, when it comes after
    // everything that can fall before it; else they are searched for anew.
    void move_ends_past(const Look& look, bool comes_after_everything);
    // The look that every later event comes after.
    const Look& last_look() const { return looks_.empty() ? first_look_ : looks_.back().look; }
    // Notes when the record has outgrown kMostSteps.
    void check_size();

    Look first_look_;
    std::vector<Command> commands_;
    std::vector<KeptLook> looks_;  // after the first, in order
    std::vector<Report> reports_;  // in order
    SteadyTime latest_;
    // The latest moment a report recorded can have happened.
    SteadyTime reports_latest_ = SteadyTime::min();
    bool overgrown_ = false;
    // The ends of every history that fits with complete reports, while
    // known; none fitting counts as not known (the search then tries
    // histories with reports missing).
    std::vector<End> ends_;
    bool ends_known_ = false;
};

}  // namespace veilmark
