// What a soak run tells: a broken invariant with its figures, and the
// counts printed at the end of the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace veilmark::soak {

using Clock = std::chrono::steady_clock;

// A broken invariant (or core not answering): which one, and the figures.
struct Failure {
    std::string what;     // e.g. "invariant 1: a visible window of a suspended process"
    std::string details;  // the figures, one or more lines
};

struct Summary {
    int sequences = 0;
    int steps = 0;
    int steps_skipped = 0;            // a step whose precondition could not be reached
    int kills_in_hide = 0;            // core killed with some but not all of the slow windows hidden
    int kills_after_hide = 0;         // the hide had already finished when the kill came
    int session_ends_in_restore = 0;  // the question came while the slow windows were still coming back
    int session_ends_after_restore = 0;
    int session_ends_cancelled = 0;
    int restarts = 0;
    int self_hides = 0;             // self-hide steps that got to hide windows
    int self_hidden_windows = 0;    // windows their program hid itself in them
    int late_shows = 0;             // self-hide: core answered with some of the windows still to show
    int self_hide_questions = 0;    // self-hide: ends of the session asked (and cancelled) after it
    int outside_suspensions = 0;    // outside-suspend steps that held their helper
    int kills_under_suspension = 0; // core killed while another tool held a helper suspended
    std::int64_t samples = 0;  // invariant 1: helper samples taken by the sampler
    int session_checks = 0;    // invariant 2
    int end_checks = 0;        // invariant 3
    int show_checks = 0;       // a show's windows all back once nothing of core's was left on its way
    int helper_end_checks = 0; // a helper's windows and freezing checked before it was closed or killed
    // What is no invariant but worth a look (a hide that left windows
    // on screen), each with its sequence's seed, step and kept folder.
    std::vector<std::string> anomalies;
};

void print_summary(const Summary& summary, Clock::duration elapsed);

// Turns "Z:\work\x" into "/work/x" (Wine's drive Z: is the Linux root);
// other paths are returned as they are.
std::string linux_path(const std::string& windows_path);

}  // namespace veilmark::soak
