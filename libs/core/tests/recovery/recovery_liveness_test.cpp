// Whether a recovery file still speaks for the running system, over a
// scripted set of windows and processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "recovery_world.hpp"
#include "veilmark/core/recovery/recovery_liveness.hpp"

namespace veilmark {
namespace {

using World = testing::RecoveryWorld;

// The current boot time of these tests, in Unix milliseconds. Every "now" and every snapshot boot
// time below is measured from it; kWritten is 100 s later.
constexpr std::int64_t kBoot = 1'700'000'000'000;
// When the files of these tests were last written: after both sample
// processes started.
constexpr std::int64_t kWritten = 1'700'000'100'000;

// Window 0x100 is hidden and owned by pid 10; window 0x200 is visible and owned by pid 20. Both
// processes started before kWritten, by 110 s and by 105 s, so both count as older than the file.
// The name "Chat.EXE" differs in case from the "chat.exe" recorded in the targets, so the name
// matching has to ignore case.
World sample_world() {
    World world;
    world.windows[0x100] = {10, false, "t"};  // hidden window of chat.exe
    world.windows[0x200] = {20, true, "t"};   // visible window of editor.exe
    world.processes[10] = {"Chat.EXE", 1'699'999'990'000};
    world.processes[20] = {"editor.exe", 1'699'999'995'000};
    return world;
}

// A schema-1 snapshot with only its boot time set. Each test then adds whatever records it needs.
Snapshot file_at(std::int64_t boot) {
    Snapshot s;
    s.schema = 1;
    s.boot_time_ms = boot;
    return s;
}

// The tolerance is five seconds either way, with both ends included: +4000 and -5000 match, while
// +5001 and -6000 do not. The INT64_MIN against INT64_MAX pair must not match, so the difference
// must not wrap around to a small value. A schema other than 1, including 0, never matches.
TEST(RecoveryBoot, WithinFiveSecondsOfTheCurrentBoot) {
    EXPECT_TRUE(recovery_boot_matches(file_at(kBoot + 4000), kBoot));
    EXPECT_TRUE(recovery_boot_matches(file_at(kBoot - 5000), kBoot));
    EXPECT_FALSE(recovery_boot_matches(file_at(kBoot + 5001), kBoot));
    EXPECT_FALSE(recovery_boot_matches(file_at(kBoot - 6000), kBoot));
    EXPECT_FALSE(recovery_boot_matches(file_at(INT64_MIN), INT64_MAX));
    Snapshot other_schema = file_at(kBoot);
    other_schema.schema = 2;
    EXPECT_FALSE(recovery_boot_matches(other_schema, kBoot));
    other_schema.schema = 0;
    EXPECT_FALSE(recovery_boot_matches(other_schema, kBoot));
}

// The cases show the rule. A target checks out when its window exists, when the recorded pid (if
// nonzero) owns it, when the recorded name (if non-empty) matches ignoring case, and when the
// window is still hidden unless the mode is Skip. For example, the visible 0x200 fails under
// Maximized but passes under Skip.
TEST(RecoveryTarget, ChecksOutOnlyForTheSameHiddenWindow) {
    const World world = sample_world();
    const RecoveryProbes probes = world.probes();
    const struct {
        const char* name;
        Target target;
        bool checks_out;
    } cases[] = {
        {"hidden window of the recorded process", {0x100, 10, "", "chat.exe", "t", RestoreMode::Normal}, true},
        {"no pid recorded: the window alone decides", {0x100, 0, "", "other.exe", "t", RestoreMode::Normal}, true},
        {"no process name recorded", {0x100, 10, "", "", "t", RestoreMode::Show}, true},
        {"window gone", {0x300, 10, "", "chat.exe", "t", RestoreMode::Normal}, false},
        {"handle reused by another process", {0x100, 11, "", "chat.exe", "t", RestoreMode::Normal}, false},
        {"same pid, another program", {0x100, 10, "", "notepad.exe", "t", RestoreMode::Normal}, false},
        {"window shown again", {0x200, 20, "", "editor.exe", "t", RestoreMode::Maximized}, false},
        {"visible but left as it was", {0x200, 20, "", "editor.exe", "t", RestoreMode::Skip}, true},
    };
    // The case name goes into the failure message, because the loop alone would not say which case
    // failed.
    for (const auto& c : cases) EXPECT_EQ(target_checks_out(c.target, probes), c.checks_out) << c.name;
}

// Now is an hour past kBoot, so the boot time no longer matches. Adoption then depends on
// recovery_still_live finding a record that proves the recorded windows and processes are the same
// ones still running.
TEST(RecoveryLiveness, AStaleBootTimeIsForgivenOnlyWithProof) {
    const World world = sample_world();
    const RecoveryProbes probes = world.probes();
    const std::int64_t now = kBoot + 3'600'000;  // the clock moved an hour

    // make is a plain function pointer; each captureless lambda below converts to it.
    const struct {
        const char* name;
        Snapshot (*make)();
        bool live;
    } cases[] = {
        {"nothing recorded", [] { return file_at(kBoot); }, false},
        {"a window still hidden",
         [] {
             Snapshot s = file_at(kBoot);
             // The gone window 0x300 comes first, so one record that fails does not end the
             // search: the live 0x100 after it still proves the file live.
             s.hidden = {{0x300, 10, "", "chat.exe", "gone", RestoreMode::Show},
                         {0x100, 10, "", "chat.exe", "t", RestoreMode::Normal}};
             return s;
         },
         true},
        {"only a window left as it was",
         [] {
             Snapshot s = file_at(kBoot);
             // A Skip record passes target_checks_out even when its window is visible, but it is
             // no proof of liveness.
             s.hidden = {{0x200, 20, "", "editor.exe", "t", RestoreMode::Skip}};
             return s;
         },
         false},
        {"a window record without a pid is no proof",
         [] {
             Snapshot s = file_at(kBoot);
             // With no pid, target_checks_out lets the window alone decide, but liveness demands
             // more than that.
             s.hidden = {{0x100, 0, "", "", "t", RestoreMode::Normal}};
             return s;
         },
         false},
        {"a frozen process with its creation time",
         [] {
             Snapshot s = file_at(kBoot);
             // Proof for a frozen record: pid 20 is present, and its creation time equals the
             // recorded one exactly.
             s.frozen = {{20, 1'699'999'995'000}};
             return s;
         },
         true},
        {"a frozen pid now used by a newer process",
         [] {
             Snapshot s = file_at(kBoot);
             // Pid 20 exists, but its creation time differs from the recorded one, so it counts as
             // another process.
             s.frozen = {{20, 1'600'000'000'000}};
             return s;
         },
         false},
        {"a frozen record without creation time is no proof",
         [] {
             Snapshot s = file_at(kBoot);
             // A recorded creation time of 0 proves nothing.
             s.frozen = {{20, 0}};
             return s;
         },
         false},
        {"a muted process",
         [] {
             Snapshot s = file_at(kBoot);
             // A muted record proves liveness by the same pid and creation-time match as a frozen
             // one.
             s.muted = {{10, 1'699'999'990'000, "C:\\chat.exe"}};
             return s;
         },
         true},
        {"a throttled process",
         [] {
             Snapshot s = file_at(kBoot);
             // Pid 99 is not in the world, but the second record matches pid 10, and one matching
             // record is enough.
             s.efficiency = {{99, 5}, {10, 1'699'999'990'000}};
             return s;
         },
         true},
        {"processes that are gone",
         [] {
             Snapshot s = file_at(kBoot);
             // Neither pid 98 nor pid 99 exists in the world, so neither list gives any proof.
             s.frozen = {{99, 5}};
             s.muted = {{98, 6, ""}};
             return s;
         },
         false},
    };
    for (const auto& c : cases) {
        const Snapshot s = c.make();
        EXPECT_EQ(recovery_still_live(s, probes, kWritten), c.live) << c.name;
        // Away from the recorded boot, adoption equals liveness. kBoot + 10 lies inside the
        // five-second window, so at that time adoption does not depend on the records at all.
        EXPECT_EQ(should_adopt_recovery(s, now, probes, kWritten), c.live) << c.name;
        // At the same boot the file is adopted whatever its records say.
        EXPECT_TRUE(should_adopt_recovery(s, kBoot + 10, probes, kWritten)) << c.name;
    }

    // Another schema is never adopted, live records or not.
    Snapshot newer = cases[1].make();
    // Changing only the schema of the live "a window still hidden" file makes it refused both at
    // the matching boot and an hour later.
    newer.schema = 2;
    EXPECT_FALSE(should_adopt_recovery(newer, kBoot, probes, kWritten));
    EXPECT_FALSE(should_adopt_recovery(newer, now, probes, kWritten));
}

// After a restart the system hands out the same handles and process ids
// again: a hidden window of another program can sit under a recorded handle
// and pid. Only the recorded title and a process older than the file prove
// that it is the window that was hidden.
TEST(RecoveryLiveness, AReusedHandleAndPidAreNoProof) {
    // A mutable world: each case edits the title and the start time, and the probes, which hold a
    // pointer to this world, read the new values.
    World world = sample_world();
    const std::int64_t now = kBoot + 3'600'000;
    Snapshot file = file_at(kBoot);
    file.hidden = {{0x100, 10, "", "chat.exe", "t", RestoreMode::Normal}};

    const struct {
        const char* name;
        std::string title_now;
        std::int64_t process_started;
        bool live;
    } cases[] = {
        {"same title, process older than the file", "t", 1'699'999'990'000, true},
        {"process started the moment the file was written", "t", kWritten, true},
        {"another title under the same handle", "Inbox", 1'699'999'990'000, false},
        {"process started after the file was written", "t", kWritten + 1, false},
        {"process start time unreadable", "t", 0, false},
    };
    for (const auto& c : cases) {
        // A process start exactly at kWritten still counts, but kWritten + 1 does not, so the
        // process must have started no later than the file was written. A start time of 0 counts
        // as unreadable.
        world.windows[0x100].title = c.title_now;
        world.processes[10].created_at = c.process_started;
        EXPECT_EQ(should_adopt_recovery(file, now, world.probes(), kWritten), c.live) << c.name;
        // The same boot still adopts; each record is then checked on its own.
        EXPECT_TRUE(should_adopt_recovery(file, kBoot, world.probes(), kWritten)) << c.name;
    }
}

TEST(RecoveryLiveness, SystemProbesAnswerForMissingThings) {
    // On the real system, hwnd 0 is no window and pid 0 has a creation time of 0. A frozen record
    // for pid 0 therefore cannot make a file live.
    const RecoveryProbes probes = system_recovery_probes();
    EXPECT_FALSE(probes.window_exists(0));
    EXPECT_EQ(probes.process_created_at(0), 0);
    Snapshot s = file_at(kBoot);
    s.frozen = {{0, 5}};
    EXPECT_FALSE(recovery_still_live(s, probes, kWritten));
}

}  // namespace
}  // namespace veilmark
