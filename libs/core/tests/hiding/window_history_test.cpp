// What a window's record knows, moved on event by event, against a search
// over the whole record: looks, commands (some that may not be) and
// reports in every order, at times that often meet, and reports handled
// late, among what is recorded. After each event the two readings agree.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "veilmark/core/hiding/window_history.hpp"

namespace veilmark {
namespace {

using namespace std::chrono_literals;

std::string text(const WindowHistory::Reading& r) {
    return std::string(r.fits ? "fits" : "no fit") + ", surely " + std::to_string(r.surely_landed) +
           (r.all_may_have_landed ? ", all may have landed" : "") + ", to come " +
           std::to_string(r.most_changes_to_come) + ", last report " + std::to_string(r.last_report);
}

TEST(WindowHistory, ReadsTheSameMovedOnEventByEventAsSearchedWhole) {
    for (unsigned seed = 0; seed < 400; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        SteadyTime now{};
        // Times in steps of a few milliseconds, often none: events at one moment.
        auto later = [&] { now += std::chrono::milliseconds(pick(3) == 0 ? 0 : pick(25)); };
        WindowHistory record(Look::at(pick(2) == 0, now));
        bool visible = pick(2) == 0;
        SteadyTime last_report{};
        std::string events;
        for (int step = 0; step < 30; ++step) {
            later();
            switch (pick(6)) {
                case 0:
                case 1: {
                    const auto asked = now;
                    later();
                    visible = pick(4) == 0 ? !visible : visible;
                    record.looked(Look{visible, asked, now}, false);
                    events += visible ? " look:shown" : " look:hidden";
                    break;
                }
                case 2: {
                    const bool shows = pick(2) == 0;
                    const bool may_not_be = pick(6) == 0;
                    record.looked(Look::at(visible, now), true);
                    record.command_given(shows, now, may_not_be);
                    events += std::string(shows ? " show" : " hide") + (may_not_be ? "?" : "");
                    break;
                }
                default: {
                    // A change, dated up to a few seconds back but not before the last one reported.
                    SteadyTime at = now - std::chrono::milliseconds(pick(4) == 0 ? pick(3000) : pick(30));
                    if (at < last_report) at = last_report;
                    last_report = at;
                    const bool shown = pick(2) == 0;
                    record.reported(shown, ReportTime{at, kReportTolerance});
                    events += shown ? " reported:shown" : " reported:hidden";
                    break;
                }
            }
            const WindowHistory::Reading moved_on = record.read();
            const WindowHistory::Reading searched = record.read_by_search();
            ASSERT_EQ(text(moved_on), text(searched)) << "seed " << seed << ":" << events;
            ASSERT_EQ(text(record.read_as_all_landed()), text(record.read_by_search(true)))
                << "seed " << seed << ":" << events;
        }
    }
}

}  // namespace
}  // namespace veilmark
