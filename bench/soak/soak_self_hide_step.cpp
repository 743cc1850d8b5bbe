// The step self-hide:<role>: a show whose windows land after core has
// answered it, then a few of them hidden by their program itself (as a
// program that closes a window to its tray icon does). Core follows its
// late commands until it sees them land, so it knows those windows as the
// program's: the end of the session, asked and then cancelled, waits for
// none of them, and a hide and a show after it must leave them hidden
// (invariant 6, watched by the sampler all through).
#include <algorithm>
#include <optional>

#include "soak_outside_suspension.hpp"
#include "soak_sequence.hpp"

namespace veilmark::soak {

using namespace std::chrono_literals;

namespace {

// Core waits at most 5 s for the windows of a show; a helper whose windows
// take longer than this by themselves (count times show delay) is late
// without help. Any other is held up by a suspension of the soak's own
// while core waits.
constexpr auto kLateByItself = 6500ms;
constexpr auto kHeldUpAfterAnswer = 1s;
// From core's answer to the show, until its log says that every command it
// gave has landed: core drops a window's entry whose changes fell between
// two of its looks only once the window has shown as it will be for 60 s
// (kCommandsSettleTime), and it looks at least every 10 s.
constexpr auto kFollowedLimit = 90s;
constexpr auto kGoneLimit = 20s;
// A show of core's for a window the program hid would land behind the
// others' (the slowest helper takes 120 ms a window): looked at this much
// longer once they are back.
constexpr auto kWatchAfterShow = 2s;
// With nothing of core's hidden or on its way, the answer to the end of the
// session waits for no window.
constexpr auto kQuestionLimit = 2s;

constexpr char kShowLogged[] = "触发恢复";
constexpr char kStoppedFollowing[] = "核心发出的窗口显示与隐藏命令均已生效，不再跟踪";
constexpr char kNotShownAfterThaw[] = "个窗口在所属程序解冻后仍未显示出来";

std::string handle_text(HWND window) { return std::to_string(reinterpret_cast<std::intptr_t>(window)); }

std::string seconds_text(Clock::duration length) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(length).count();
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace

std::optional<Failure> Sequence::self_hide_step(const Step& step) {
    Helper* helper = living(step.role);
    if (!helper || helper->quit_asked) {
        skip("no such helper running");
        return std::nullopt;
    }
    const testing::BusyWindows& busy = *helper->busy;

    // Its windows hidden first, so that the show has all of them to bring back.
    bool reached = false;
    if (auto failure = bring_to(*helper, false, reached); failure || !reached) return failure;

    // The show, late: core answers it with windows still to come.
    const std::size_t all = busy.windows().size();
    const bool late_by_itself = helper->plan.show_delay * static_cast<long long>(all) >= kLateByItself;
    std::optional<OutsideSuspension> held_up;
    bool was_held_up = false;
    if (!late_by_itself) {
        held_up.emplace(busy.pid());
        const std::optional<LONG> beat = held_up->held() ? standing_heartbeat(busy, 5s) : std::nullopt;
        if (auto failure = sampler_failure()) return failure;
        if (!beat) {
            held_up.reset();
            note("could not hold the program up around the show");
        } else {
            helpers_.hold_outside(*helper, *beat);
            was_held_up = true;
        }
    }
    const std::size_t log_before_show = folder_.log_text().size();
    const auto sent = Clock::now();
    if (auto failure = command(R"({"cmd":"show"})")) return failure;
    tell_all(Told::Shown);
    const auto answered_at = Clock::now();
    const auto answered_after = answered_at - sent;
    const std::size_t back_at_answer = busy.visible_count();
    if (held_up) {
        wait_for([] { return false; }, kHeldUpAfterAnswer);
        helpers_.end_outside_hold(*helper);
        held_up.reset();
        if (auto failure = sampler_failure()) return failure;
    }
    const bool late = back_at_answer < all;
    if (late) ++summary_.late_shows;
    note("show answered in " + seconds_text(answered_after) + " with " + std::to_string(back_at_answer) + " of " +
         std::to_string(all) + " back" + (was_held_up ? " (program held up)" : "") +
         (late ? "" : ", not late"));

    // Every window back and steady, and core seen to follow its late
    // commands until they landed: its line comes after the show's own.
    if (auto failure = check_show_landed("the late show of " + current_)) return failure;
    if (late) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(answered_at + kFollowedLimit -
                                                                                Clock::now());
        const bool followed = wait_for(
            [&] {
                const std::string log = folder_.log_text();
                const std::size_t shown_at = log.find(kShowLogged, log_before_show);
                return shown_at != std::string::npos && log.find(kStoppedFollowing, shown_at) != std::string::npos;
            },
            std::max(left, std::chrono::milliseconds(0)));
        if (auto failure = sampler_failure()) return failure;
        if (!followed)
            return Failure{"invariant 6: core stopped following its commands",
                           "core answered the show in " + seconds_text(answered_after) + " with " +
                               std::to_string(back_at_answer) + " of the " + helper->plan.role + " helper's " +
                               std::to_string(all) + " windows back; all of them came back, and " +
                               seconds_text(Clock::now() - answered_at) +
                               " after the answer core's log still had no line \"" + kStoppedFollowing +
                               "\" after the show's"};
        note("core followed them " + seconds_text(Clock::now() - answered_at) + " after its answer");
    }

    // The program hides 1-3 of its windows itself, each gone before the
    // next; at least one is left for core to hide and show.
    const int most = static_cast<int>(std::min<std::size_t>(3, all > 1 ? all - 1 : 1));
    const int count = std::uniform_int_distribution<int>(1, most)(choices_);
    std::vector<HWND> hidden_itself;
    for (int i = 0; i < count; ++i) {
        std::vector<HWND> showing;
        for (HWND window : busy.windows())
            if (IsWindowVisible(window)) showing.push_back(window);
        busy.hide_one_itself();
        HWND gone = nullptr;
        const bool went = wait_for(
            [&] {
                const auto it = std::ranges::find_if(showing, [](HWND w) { return !IsWindowVisible(w); });
                if (it == showing.end()) return false;
                gone = *it;
                return true;
            },
            kGoneLimit);
        if (auto failure = sampler_failure()) return failure;
        if (!went)
            return Failure{"invariant 6: the program could not hide its window",
                           "the " + helper->plan.role + " helper did not hide a window within 20 s of being told to" +
                               (busy.beating(3s) ? " (it runs)" : " (it does not run: suspended)")};
        hidden_itself.push_back(gone);
        helpers_.set_self_hidden(*helper, hidden_itself);
    }
    ++summary_.self_hides;
    summary_.self_hidden_windows += count;

    // The end of the session, asked and then cancelled.
    const std::size_t log_at_question = folder_.log_text().size();
    DWORD_PTR answer = 0;
    const auto asked = Clock::now();
    if (!core_.send_message(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, kMessageLimit, answer))
        return Failure{"core did not answer", "WM_QUERYENDSESSION not answered within 30 s"};
    const auto question_took = Clock::now() - asked;
    const std::size_t waited_lines = testing::occurrences(folder_.log_text(), kNotShownAfterThaw, log_at_question);
    if (!core_.send_message(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, kMessageLimit, answer))
        return Failure{"core did not answer", "WM_ENDSESSION not answered within 30 s"};
    ++summary_.self_hide_questions;
    if (auto failure = sampler_failure()) return failure;
    if (waited_lines > 0 || question_took > kQuestionLimit)
        return Failure{"invariant 6: the end of the session waited for windows that their program had hidden itself",
                       "core answered WM_QUERYENDSESSION after " + seconds_text(question_took) + " (at most " +
                           seconds_text(kQuestionLimit) + " allowed), " + std::to_string(count) +
                           " window(s) of the " + helper->plan.role + " helper hidden by the program; its log has " +
                           std::to_string(waited_lines) + " line(s) \"..." + kNotShownAfterThaw + "\" since"};
    note("the end of the session, asked and cancelled, answered in " + seconds_text(question_took));

    // A hide and a show of core's: the windows hidden by their program stay hidden.
    if (auto failure = command(R"({"cmd":"hide"})")) return failure;
    tell_all(Told::Hidden);
    if (!wait_for_windows(busy, &testing::BusyWindows::none_visible))
        note("the hide left " + std::to_string(busy.visible_count()) + " on screen");
    if (auto failure = sampler_failure()) return failure;
    if (auto failure = command(R"({"cmd":"show"})")) return failure;
    tell_all(Told::Shown);
    if (auto failure = check_show_landed("the show after the program hid " + std::to_string(count) +
                                         " window(s) itself in " + current_))
        return failure;
    wait_for([] { return false; }, kWatchAfterShow);
    if (auto failure = sampler_failure()) return failure;

    // The user shows them again (the program's tray icon), so that the
    // next steps start from every window on screen.
    helpers_.set_self_hidden(*helper, {});
    for (HWND window : hidden_itself) ShowWindowAsync(window, SW_SHOWNOACTIVATE);
    const bool back = wait_for(
        [&] { return std::ranges::all_of(hidden_itself, [](HWND w) { return IsWindowVisible(w) != FALSE; }); },
        kGoneLimit);
    if (auto failure = sampler_failure()) return failure;
    if (!back)
        return Failure{"the soak could not show the program's own windows again",
                       "ShowWindowAsync to " + handle_text(hidden_itself.front()) + " and the others of the " +
                           helper->plan.role + " helper: not all visible within 20 s"};
    note(std::to_string(count) + " hidden by the program stayed hidden through hide and show");
    return std::nullopt;
}

}  // namespace veilmark::soak
