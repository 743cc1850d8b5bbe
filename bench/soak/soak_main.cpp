// soak: a randomized run of Veilmark.exe beside helper programs, for
// whoever changes core. Each sequence starts core in a fresh program folder
// beside a fast, a slow, a hung and a tree-scoped helper and drives it
// through a seeded random list of steps, while its invariants are checked:
// no visible window of a suspended process (all the time), all given back
// at each answer to the end of the session and after the quit at the end,
// every window back after a show once nothing of core's is on its way, a
// helper's windows as core was told before it ends, windows hidden by
// their own program never shown back, and a suspension made by another
// tool never undone by core. A failure prints the seed and the steps to
// replay it. Run by hand: bash scripts/soak.sh --minutes 30
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "soak_options.hpp"
#include "soak_plan.hpp"
#include "soak_report.hpp"
#include "soak_sequence.hpp"
#include "veilmark/testing/support.hpp"

namespace {

using namespace veilmark::soak;

LONG WINAPI end_on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 1;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Everything the soak starts (core, the helpers and their children) ends
// with it, however it ends. Deliberately never closed.
void contain_child_processes() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        std::fprintf(stderr, "soak: the processes it starts are not contained in a job\n");
        CloseHandle(job);
    }
}

void print_indented(const std::string& text, const char* indent) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("%s%s\n", indent, line.c_str());
        start = end + 1;
    }
}

void print_failure(const SequenceOutcome& outcome, const SequencePlan& plan, int number, const Options& options) {
    const Failure& failure = *outcome.failure;
    const std::string steps = join_steps(outcome.done);
    const std::string folder = outcome.folder.string();
    std::printf("\nSOAK FAILURE in sequence %d (seed %llu): %s\n", number, static_cast<unsigned long long>(plan.seed),
                failure.what.c_str());
    print_indented(failure.details, "  ");
    std::printf("  run seed:   %llu\n", static_cast<unsigned long long>(options.seed));
    std::printf("  steps:      %s\n", steps.empty() ? "(none: at the start)" : steps.c_str());
    std::printf("  planned:    %s\n", join_steps(plan.steps).c_str());
    std::printf("  replay:     bash scripts/soak.sh --seed %llu --replay \"%s\"\n",
                static_cast<unsigned long long>(plan.seed), steps.c_str());
    std::printf("  core folder (kept): %s\n", folder.c_str());
    if (linux_path(folder) != folder) std::printf("                      %s\n", linux_path(folder).c_str());
    std::printf("  core's last log lines:\n");
    print_indented(outcome.log_tail, "    ");
}

}  // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(end_on_unhandled_exception);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Plain line feeds for the Linux terminal that reads it through Wine.
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    contain_child_processes();

    std::string error;
    std::optional<Options> parsed = parse_options(argc, argv, error);
    if (!parsed) {
        std::fprintf(stderr, "soak: %s\n%s\n", error.c_str(), usage());
        return 2;
    }
    Options options = *parsed;
    if (!options.seed_given)
        options.seed =
            static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000ULL;
    const int sequences = options.replay ? 1 : options.sequences.value_or(options.minutes ? 1 << 30 : 1);
    const auto start = Clock::now();
    const auto until = options.minutes ? start + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double, std::ratio<60>>(*options.minutes))
                                       : Clock::time_point::max();
    const std::filesystem::path runs = veilmark::testing::executable_dir().parent_path() / "soak-runs";
    std::printf("soak: seed %llu%s, %s; program folders under %s\n", static_cast<unsigned long long>(options.seed),
                options.seed_given ? "" : " (from the clock)",
                options.replay ? "replaying one sequence"
                               : (options.minutes ? "for " + std::to_string(*options.minutes) + " minutes"
                                                  : std::to_string(sequences) + " sequence(s)")
                                     .c_str(),
                linux_path(runs.string()).c_str());

    Summary summary;
    int rc = 0;
    for (int i = 0; i < sequences && Clock::now() < until; ++i) {
        const SequencePlan plan =
            plan_sequence(options.seed + static_cast<std::uint64_t>(i), options.steps, options.replay);
        Sequence sequence(plan, i + 1, runs, options.keep, summary);
        const SequenceOutcome outcome = sequence.run();
        if (!outcome.setup_error.empty()) {
            std::printf("\nsoak: sequence %d (seed %llu) could not be set up: %s\n", i + 1,
                        static_cast<unsigned long long>(plan.seed), outcome.setup_error.c_str());
            rc = 2;
            break;
        }
        if (outcome.failure) {
            print_failure(outcome, plan, i + 1, options);
            rc = 1;
            break;
        }
    }
    print_summary(summary, Clock::now() - start);
    std::printf("%s\n", rc == 0 ? "soak: no failure" : rc == 1 ? "soak: FAILED" : "soak: could not run");
    return rc;
}
