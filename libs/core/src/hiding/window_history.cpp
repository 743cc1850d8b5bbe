#include "veilmark/core/hiding/window_history.hpp"

#include <algorithm>
#include <limits>

namespace veilmark {

namespace {

constexpr SteadyTime kNever = SteadyTime::max();

// What the search keeps of the last report: not passed yet, or what it
// was (one tag per ChangeRole).
constexpr std::uint8_t kLastReportAhead = 0;
std::uint8_t tag_of(ChangeRole role) {
    switch (role) {
        case ChangeRole::BeforeCommands: return 1;
        case ChangeRole::Cores: return 2;
        case ChangeRole::AfterCores: return 3;
    }
    return kLastReportAhead;
}
std::uint8_t role_bit(std::uint8_t tag) {
    return tag == kLastReportAhead ? 0 : static_cast<std::uint8_t>(1u << (tag - 1));
}

}  // namespace

void WindowHistory::looked(const Look& look, bool before_a_command) {
    latest_ = std::max(latest_, look.answered);
    if (overgrown_) return;
    // A look that sees what the two before it saw takes the place of the
    // later one (unless a command went with it): a window that stays as it
    // is would otherwise grow the record with every look. The look dropped
    // only narrowed where changes between the others fell, so more
    // histories fit without it, never fewer.
    const std::size_t kept = looks_.size();
    const bool two_alike =
        kept >= 2 ? looks_[kept - 2].look.visible == look.visible : kept == 1 && first_look_.visible == look.visible;
    const bool replaces_last =
        two_alike && !looks_.back().before_a_command && looks_.back().look.visible == look.visible;
    if (!before_a_command && replaces_last) {
        looks_.back().look = look;
        return;
    }
    looks_.push_back(KeptLook{look, before_a_command});
    check_size();
}

void WindowHistory::command_given(bool shows, SteadyTime at) {
    latest_ = std::max(latest_, at);
    commands_.push_back(Command{shows, at});
    check_size();
}

bool WindowHistory::reported(bool visible, ReportTime time) {
    latest_ = std::max(latest_, time.at);
    if (reports_.empty() && time.at + time.within < first_look_.asked) return false;
    if (overgrown_) return true;
    reports_.push_back(Report{visible, time.at - time.within, time.at + time.within});
    check_size();
    return true;
}

void WindowHistory::check_size() {
    if ((reports_.size() + 1) * (looks_.size() + 1) * (commands_.size() + 1) <= kMostSteps) return;
    overgrown_ = true;
    reports_.clear();
    looks_.clear();
}

WindowHistory::Reading WindowHistory::read() const {
    Reading reading;
    if (!overgrown_) {
        reading = search(true, false);
        if (reading.fits) return reading;
        reading = search(false, false);
        if (reading.fits) return reading;
    }
    // Nothing fits (reports the system does not send), or too much happened
    // to keep: every change the commands can make is still to come, and
    // nothing is known to land.
    bool visible = first_look_.visible;
    for (const Command& command : commands_) {
        if (command.shows != visible) ++reading.most_changes_to_come;
        visible = command.shows;
    }
    return reading;
}

WindowHistory::Reading WindowHistory::read_as_all_landed() const {
    return overgrown_ ? Reading{} : search(true, true);
}

// A history is built event by event, in the order the events happened:
// the next report (a change), the next look, a command landing that
// changes nothing, or a change that no report has told of yet. The search
// walks every point a history can reach (how many reports and looks it has
// passed and commands have landed, the window's visibility then, and what
// the last report was) and keeps for each the earliest moment a history
// can be there: an earlier moment leaves every later event at least as
// free, so the earliest stands for them all.
class WindowHistory::Search {
public:
    Search(const WindowHistory& record, bool reports_complete)
        : record_(record),
          reports_complete_(reports_complete),
          reports_(record.reports_.size()),
          looks_(record.looks_.size()),
          commands_(record.commands_.size()),
          earliest_((reports_ + 1) * (looks_ + 1) * (commands_ + 1) * 2 * 4, kNever) {}

    void run() {
        start_after_reports_before_the_first_look();
        for (std::size_t report = 0; report <= reports_; ++report)
            for (std::size_t look = 0; look <= looks_; ++look)
                for (std::size_t landed = 0; landed <= commands_; ++landed)
                    for (const bool visible : {false, true})
                        for (std::uint8_t tag = 0; tag < 4; ++tag) {
                            const Point from{report, look, landed, visible, tag};
                            const SteadyTime now = earliest_[index(from)];
                            if (now == kNever) continue;
                            land_unseen(from, now);
                            pass_the_next_report(from, now);
                            pass_the_next_look(from, now);
                        }
    }

    // What the histories that have passed every report and look agree on
    // (`all_landed`: only those in which every command has landed).
    Reading reading(bool all_landed) const {
        Reading reading;
        std::size_t fewest = std::numeric_limits<std::size_t>::max();
        for (std::size_t landed = 0; landed <= commands_; ++landed)
            for (const bool visible : {false, true})
                for (std::uint8_t tag = 0; tag < 4; ++tag) {
                    if (earliest_[index({reports_, looks_, landed, visible, tag})] == kNever) continue;
                    // Commands that find the window as they would leave it land unseen.
                    std::size_t surely = landed;
                    while (surely < commands_ && command(surely).shows == visible) ++surely;
                    if (all_landed && surely < commands_) continue;
                    reading.fits = true;
                    fewest = std::min(fewest, surely);
                    reading.all_may_have_landed = reading.all_may_have_landed || surely == commands_;
                    const std::uint32_t to_come = changes_from(surely, visible);
                    reading.most_changes_to_come = std::max(reading.most_changes_to_come, to_come);
                    reading.last_report |= role_bit(tag);
                }
        if (reading.fits) reading.surely_landed = fewest;
        return reading;
    }

private:
    // Where a history can be.
    struct Point {
        std::size_t report = 0;  // reports passed
        std::size_t look = 0;    // looks passed
        std::size_t landed = 0;  // commands landed
        bool visible = false;    // the window then
        std::uint8_t tag = kLastReportAhead;
    };

    std::size_t index(const Point& p) const {
        const std::size_t passed = (p.report * (looks_ + 1) + p.look) * (commands_ + 1) + p.landed;
        return (passed * 2 + (p.visible ? 1 : 0)) * 4 + p.tag;
    }
    void reach(const Point& point, SteadyTime at) {
        SteadyTime& known = earliest_[index(point)];
        known = std::min(known, at);
    }
    const Command& command(std::size_t i) const { return record_.commands_[i]; }

    // The changes the commands from `first` on make, from `visible`.
    std::uint32_t changes_from(std::size_t first, bool visible) const {
        std::uint32_t changes = 0;
        for (std::size_t c = first; c < commands_; ++c) {
            if (command(c).shows != visible) ++changes;
            visible = command(c).shows;
        }
        return changes;
    }

    // Each way a change to `to` can come next, no earlier than `from` and
    // within [first, last], once `landed` commands have landed: the next
    // command landing (it leaves the window that way, and no earlier than it
    // went), or the program's own while nothing of core's is queued (every
    // command given by then has landed).
    template <typename Way>
    void each_way(SteadyTime from, SteadyTime first, SteadyTime last, std::size_t landed, bool to, Way&& way) const {
        const SteadyTime start = std::max(from, first);
        if (landed < commands_ && command(landed).shows == to) {
            const SteadyTime at = std::max(start, command(landed).given_at);
            if (at <= last) way(at, landed + 1, ChangeRole::Cores);
        }
        if (start <= last && (landed == commands_ || start < command(landed).given_at))
            way(start, landed, landed == commands_ ? ChangeRole::AfterCores : ChangeRole::BeforeCommands);
    }

    // The first reports may tell of changes before the first look: any
    // number of them, in order, dated no later than it.
    void start_after_reports_before_the_first_look() {
        const Look& first = record_.first_look_;
        SteadyTime prefix_end = SteadyTime::min();
        for (std::size_t before = 0; before <= reports_; ++before) {
            if (before > 0) {
                const Report& report = record_.reports_[before - 1];
                prefix_end = std::max(prefix_end, report.earliest);
                if (prefix_end > report.latest || prefix_end > first.answered) return;
            }
            const std::uint8_t tag = before == reports_ && reports_ > 0 ? tag_of(ChangeRole::BeforeCommands)
                                                                        : kLastReportAhead;
            reach({before, 0, 0, first.visible, tag}, std::max(first.asked, prefix_end));
        }
    }

    // A command that finds the window as it would leave it lands unseen.
    void land_unseen(const Point& from, SteadyTime now) {
        if (from.landed == commands_ || command(from.landed).shows != from.visible) return;
        reach({from.report, from.look, from.landed + 1, from.visible, from.tag},
              std::max(now, command(from.landed).given_at));
    }

    // The next report is the next change, placed against the commands.
    // Where reports may be missing, a change no report told of may come
    // first.
    void pass_the_next_report(const Point& from, SteadyTime now) {
        if (from.report == reports_) return;
        const Report& next = record_.reports_[from.report];
        auto after = [&](SteadyTime at, std::size_t landed, ChangeRole role) {
            const std::uint8_t tag = from.report + 1 == reports_ ? tag_of(role) : from.tag;
            reach({from.report + 1, from.look, landed, next.visible, tag}, at);
        };
        if (next.visible != from.visible) {
            each_way(now, next.earliest, next.latest, from.landed, next.visible, after);
        } else if (!reports_complete_) {
            each_way(now, now, next.latest, from.landed, !from.visible,
                     [&](SteadyTime at, std::size_t landed, ChangeRole) {
                         each_way(at, next.earliest, next.latest, landed, next.visible, after);
                     });
        }
    }

    // The next look sees the window as the history has it, or one change
    // later: a change no report handled so far tells of, so (reports coming
    // in order) after all of them.
    void pass_the_next_look(const Point& from, SteadyTime now) {
        if (from.look == looks_) return;
        const Look& next = record_.looks_[from.look].look;
        auto seen = [&](SteadyTime at, std::size_t landed) {
            const SteadyTime moment = std::max(at, next.asked);
            if (moment <= next.answered) reach({from.report, from.look + 1, landed, next.visible, from.tag}, moment);
        };
        if (next.visible == from.visible) {
            seen(now, from.landed);
        } else if (from.report == reports_ || !reports_complete_) {
            each_way(now, now, next.answered, from.landed, next.visible,
                     [&](SteadyTime at, std::size_t landed, ChangeRole) { seen(at, landed); });
        }
    }

    const WindowHistory& record_;
    bool reports_complete_;
    std::size_t reports_;
    std::size_t looks_;
    std::size_t commands_;
    std::vector<SteadyTime> earliest_;  // by point; kNever where none reaches
};

WindowHistory::Reading WindowHistory::search(bool reports_complete, bool all_landed) const {
    Search search(*this, reports_complete);
    search.run();
    return search.reading(all_landed);
}

}  // namespace veilmark
