/*
 * Prints the run's Summary counts under a heading showing the elapsed minutes and seconds, and
 * lists anomalies only when there are any. It also maps Wine drive-Z paths to Linux paths.
 */
#include "soak_report.hpp"

#include <cstdio>

namespace veilmark::soak {

void print_summary(const Summary& s, Clock::duration elapsed) {
    // Example: an elapsed time of 754 s prints as "12 min 34 s".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    std::printf("\nsoak summary (%lld min %02lld s)\n", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
    std::printf("  sequences                        %d\n", s.sequences);
    std::printf("  steps                            %d (%d skipped: precondition not reached)\n", s.steps,
                s.steps_skipped);
    std::printf("  kills in the middle of a hide    %d (%d more after the hide had finished)\n", s.kills_in_hide,
                s.kills_after_hide);
    std::printf("  session ends in a restore's wait %d (%d cancelled; %d more after the restore had finished)\n",
                s.session_ends_in_restore, s.session_ends_cancelled, s.session_ends_after_restore);
    std::printf("  restarts of core                 %d\n", s.restarts);
    std::printf("  self-hides                       %d (%d windows hidden by their program; %d after a late show;\n"
                "                                   %d ends of the session asked and cancelled after them)\n",
                s.self_hides, s.self_hidden_windows, s.late_shows, s.self_hide_questions);
    std::printf("  outside suspensions              %d (%d with core killed while it held)\n", s.outside_suspensions,
                s.kills_under_suspension);
    // samples is a 64-bit count, so it is cast to long long to match %lld.
    std::printf(
        "  invariant checks                 1: %lld helper samples, 2: %d at session questions, "
        "3: %d at sequence ends;\n"
        "                                   %d shows settled, %d helpers checked before they ended\n",
        static_cast<long long>(s.samples), s.session_checks, s.end_checks, s.show_checks, s.helper_end_checks);
    if (!s.anomalies.empty()) {
        std::printf("  worth a look (no invariant broken; program folders kept):\n");
        for (const std::string& anomaly : s.anomalies) std::printf("    %s\n", anomaly.c_str());
    }
}

std::string linux_path(const std::string& windows_path) {
    // A path shorter than three characters, or one not starting with Z: or z:, is returned
    // unchanged, so "Z:" alone stays as it is.
    if (windows_path.size() < 3 || (windows_path[0] != 'Z' && windows_path[0] != 'z') || windows_path[1] != ':')
        return windows_path;
    // Only the drive letter and colon are dropped, so "Z:\work\x" becomes "\work\x" before the
    // backslashes turn into slashes.
    std::string path = windows_path.substr(2);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace veilmark::soak
