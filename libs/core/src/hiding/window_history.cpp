#include "veilmark/core/hiding/window_history.hpp"

#include <algorithm>
#include <limits>
#include <utility>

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

// Each way a change to `to` can come next, no earlier than `from` and
// within [first, last], once `landed` commands have landed: the next
// command landing (it leaves the window that way, and no earlier than it
// went), or the program's own while nothing of core's is queued (every
// command given by then has landed; a change at the very moment the next
// one went came before it).
template <typename Way>
void WindowHistory::each_way(std::span<const Command> commands, SteadyTime from, SteadyTime first, SteadyTime last,
                             std::size_t landed, bool to, Way&& way) {
    const SteadyTime start = std::max(from, first);
    const std::size_t count = commands.size();
    if (landed < count && commands[landed].shows == to) {
        const SteadyTime at = std::max(start, commands[landed].given_at);
        if (at <= last) way(at, landed + 1, ChangeRole::Cores);
    }
    if (start <= last && (landed == count || start <= commands[landed].given_at))
        way(start, landed, landed == count ? ChangeRole::AfterCores : ChangeRole::BeforeCommands);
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

    // Where the histories that have passed every report and look end.
    std::vector<End> ends() const {
        std::vector<End> ends;
        for (std::size_t landed = 0; landed <= commands_; ++landed)
            for (const bool visible : {false, true})
                for (std::uint8_t tag = 0; tag < 4; ++tag) {
                    const SteadyTime at = earliest_[index({reports_, looks_, landed, visible, tag})];
                    if (at != kNever) ends.push_back(End{landed, visible, tag, at});
                }
        return ends;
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
    template <typename Way>
    void each_way(SteadyTime from, SteadyTime first, SteadyTime last, std::size_t landed, bool to, Way&& way) const {
        WindowHistory::each_way(record_.commands_, from, first, last, landed, to, std::forward<Way>(way));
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

    // A command that finds the window as it would leave it lands unseen,
    // and one that may not be may never come.
    void land_unseen(const Point& from, SteadyTime now) {
        if (from.landed == commands_ || !command(from.landed).lands_unseen(from.visible)) return;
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

// The ends moved on by one event that comes after everything recorded:
// the same steps as the search's, from its last points only.
class WindowHistory::Ends {
public:
    explicit Ends(std::span<const Command> commands) : commands_(commands) {}

    // Past a look later than every report and command.
    static std::vector<End> past_look(std::span<const Command> commands, std::span<const End> from,
                                      const Look& look) {
        Ends ends(commands);
        for (const End& end : from) {
            auto seen = [&](SteadyTime at, std::size_t landed) {
                const SteadyTime moment = std::max(at, look.asked);
                if (moment <= look.answered) ends.reach({landed, look.visible, end.tag, moment});
            };
            if (look.visible == end.visible) {
                seen(end.at, end.landed);
            } else {
                each_way(commands, end.at, end.at, look.answered, end.landed, look.visible,
                         [&](SteadyTime at, std::size_t landed, ChangeRole) { seen(at, landed); });
            }
        }
        return ends.closed();
    }
    // Past a command given after everything recorded: it may land unseen,
    // and a last report that was the program's own after core's commands
    // came before this one.
    static std::vector<End> past_command(std::span<const Command> commands, std::span<const End> from) {
        Ends ends(commands);
        for (End end : from) {
            if (end.tag == tag_of(ChangeRole::AfterCores)) end.tag = tag_of(ChangeRole::BeforeCommands);
            ends.reach(end);
        }
        return ends.closed();
    }

private:
    // True when the end is new, or reached earlier than known.
    bool reach(const End& end) {
        for (End& known : ends_) {
            if (known.landed != end.landed || known.visible != end.visible || known.tag != end.tag) continue;
            if (known.at <= end.at) return false;
            known.at = end.at;
            return true;
        }
        ends_.push_back(end);
        return true;
    }
    // With every command that finds the window as it would leave it (or
    // may not be) landed unseen, as far as that goes.
    std::vector<End> closed() {
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t i = 0; i < ends_.size(); ++i) {
                const End end = ends_[i];
                if (end.landed == commands_.size() || !commands_[end.landed].lands_unseen(end.visible)) continue;
                grew = reach({end.landed + 1, end.visible, end.tag,
                              std::max(end.at, commands_[end.landed].given_at)}) ||
                       grew;
            }
        }
        return std::move(ends_);
    }

    std::span<const Command> commands_;
    std::vector<End> ends_;
};

WindowHistory::WindowHistory(const Look& first_look)
    : first_look_(first_look),
      latest_(first_look.answered),
      ends_{End{0, first_look.visible, kLastReportAhead, first_look.asked}},
      ends_known_(true) {}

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
        // With no report that can fall after the look before the one
        // replaced, the histories end where they did, seen again.
        const Look& before = kept >= 2 ? looks_[kept - 2].look : first_look_;
        const bool follows = reports_latest_ < before.asked;
        looks_.back().look = look;
        move_ends_past(look, follows);
        return;
    }
    looks_.push_back(KeptLook{look, before_a_command});
    move_ends_past(look, reports_latest_ < look.asked);
    check_size();
}

void WindowHistory::move_ends_past(const Look& look, bool comes_after_everything) {
    if (ends_known_ && comes_after_everything) {
        ends_ = Ends::past_look(commands_, ends_, look);
        ends_known_ = !ends_.empty();
    } else {
        ends_known_ = false;
    }
}

void WindowHistory::command_given(bool shows, SteadyTime at, bool may_not_be) {
    // A command goes once the look before it has been answered: it cannot
    // land at the very moment that look saw the window.
    at = std::max(at, last_look().answered + std::chrono::nanoseconds(1));
    latest_ = std::max(latest_, at);
    // Every look came before it; a report that can fall after that moment
    // could be its landing as well as something before it.
    const bool follows = ends_known_ && !overgrown_ && reports_latest_ < at;
    commands_.push_back(Command{shows, at, may_not_be});
    if (follows) {
        ends_ = Ends::past_command(commands_, ends_);
    } else {
        ends_known_ = false;
    }
    check_size();
}

bool WindowHistory::reported(bool visible, ReportTime time) {
    latest_ = std::max(latest_, time.at);
    if (reports_.empty() && time.at + time.within < first_look_.asked) return false;
    if (overgrown_) return true;
    // A report is searched with: even one later than every look tells that
    // a change a look saw with no report before it was not the next one
    // reported (reports come in order), so it rules out histories that
    // ended well before it.
    const Report report{visible, time.at - time.within, time.at + time.within};
    reports_.push_back(report);
    reports_latest_ = std::max(reports_latest_, report.latest);
    ends_known_ = false;
    check_size();
    return true;
}

void WindowHistory::check_size() {
    if (overgrown_ || (reports_.size() + 1) * (looks_.size() + 1) * (commands_.size() + 1) <= kMostSteps) return;
    overgrown_ = true;
    reports_.clear();
    looks_.clear();
    ends_.clear();
    ends_known_ = false;
}

WindowHistory::Reading WindowHistory::read() {
    if (overgrown_) return overgrown_reading();
    if (ends_known_) return reading_of(ends_, false);
    return search(false);
}

WindowHistory::Reading WindowHistory::read_as_all_landed() {
    if (overgrown_) return Reading{};
    if (ends_known_) return reading_of(ends_, true);
    return search(true);
}

WindowHistory::Reading WindowHistory::read_by_search(bool all_landed) const {
    if (overgrown_) return all_landed ? Reading{} : overgrown_reading();
    return reading_of_searched(searched_ends(true), all_landed);
}

WindowHistory::Reading WindowHistory::search(bool all_landed) {
    ends_ = searched_ends(true);
    ends_known_ = !ends_.empty();
    return reading_of_searched(ends_, all_landed);
}

WindowHistory::Reading WindowHistory::reading_of_searched(std::span<const End> ends, bool all_landed) const {
    if (!ends.empty()) return reading_of(ends, all_landed);
    return all_landed ? Reading{} : reading_with_reports_missing();
}

std::vector<WindowHistory::End> WindowHistory::searched_ends(bool reports_complete) const {
    Search search(*this, reports_complete);
    search.run();
    return search.ends();
}

WindowHistory::Reading WindowHistory::reading_with_reports_missing() const {
    const Reading reading = reading_of(searched_ends(false), false);
    // Nothing fits even so (reports the system does not send): every change
    // the commands can make is still to come, and nothing is known to land.
    return reading.fits ? reading : overgrown_reading();
}

WindowHistory::Reading WindowHistory::overgrown_reading() const {
    Reading reading;
    reading.most_changes_to_come = changes_from(0, first_look_.visible);
    return reading;
}

std::uint32_t WindowHistory::changes_from(std::size_t first, bool visible) const {
    std::uint32_t changes = 0;
    for (std::size_t c = first; c < commands_.size(); ++c) {
        if (commands_[c].shows != visible) ++changes;
        visible = commands_[c].shows;
    }
    return changes;
}

// What the histories that end at `ends` agree on (`all_landed`: only those
// in which every command has landed).
WindowHistory::Reading WindowHistory::reading_of(std::span<const End> ends, bool all_landed) const {
    Reading reading;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (const End& end : ends) {
        // Commands that find the window as they would leave it land unseen
        // (one that may not be is not surely gone: it may still come).
        std::size_t surely = end.landed;
        while (surely < commands_.size() && commands_[surely].shows == end.visible) ++surely;
        if (all_landed && surely < commands_.size()) continue;
        reading.fits = true;
        fewest = std::min(fewest, surely);
        reading.all_may_have_landed = reading.all_may_have_landed || surely == commands_.size();
        reading.most_changes_to_come = std::max(reading.most_changes_to_come, changes_from(surely, end.visible));
        reading.last_report |= role_bit(end.tag);
    }
    if (reading.fits) reading.surely_landed = fewest;
    return reading;
}

}  // namespace veilmark
