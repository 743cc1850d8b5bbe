// Whether a recovery file still speaks for the running system, over a
// scripted set of windows and processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "veilmark/core/recovery/recovery_liveness.hpp"

namespace veilmark {
namespace {

struct World {
    struct Window {
        std::uint32_t pid = 0;
        bool visible = false;
    };
    struct Process {
        std::string name;
        std::int64_t created_at = 0;
    };
    std::map<std::int64_t, Window> windows;
    std::map<std::uint32_t, Process> processes;

    RecoveryProbes probes() const {
        return RecoveryProbes{
            [this](std::int64_t hwnd) { return windows.contains(hwnd); },
            [this](std::int64_t hwnd) { return windows.contains(hwnd) ? windows.at(hwnd).pid : 0u; },
            [this](std::int64_t hwnd) { return windows.contains(hwnd) && windows.at(hwnd).visible; },
            [this](std::uint32_t pid) { return processes.contains(pid) ? processes.at(pid).name : std::string(); },
            [this](std::uint32_t pid) { return processes.contains(pid) ? processes.at(pid).created_at : 0; },
        };
    }
};

constexpr std::int64_t kBoot = 1'700'000'000'000;

World sample_world() {
    World world;
    world.windows[0x100] = {10, false};  // hidden window of chat.exe
    world.windows[0x200] = {20, true};   // visible window of editor.exe
    world.processes[10] = {"Chat.EXE", 1'699'999'990'000};
    world.processes[20] = {"editor.exe", 1'699'999'995'000};
    return world;
}

Snapshot file_at(std::int64_t boot) {
    Snapshot s;
    s.schema = 1;
    s.boot_time_ms = boot;
    return s;
}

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
    for (const auto& c : cases) EXPECT_EQ(target_checks_out(c.target, probes), c.checks_out) << c.name;
}

TEST(RecoveryLiveness, AStaleBootTimeIsForgivenOnlyWithProof) {
    const World world = sample_world();
    const RecoveryProbes probes = world.probes();
    const std::int64_t now = kBoot + 3'600'000;  // the clock moved an hour

    const struct {
        const char* name;
        Snapshot (*make)();
        bool live;
    } cases[] = {
        {"nothing recorded", [] { return file_at(kBoot); }, false},
        {"a window still hidden",
         [] {
             Snapshot s = file_at(kBoot);
             s.hidden = {{0x300, 10, "", "chat.exe", "gone", RestoreMode::Show},
                         {0x100, 10, "", "chat.exe", "t", RestoreMode::Normal}};
             return s;
         },
         true},
        {"only a window left as it was",
         [] {
             Snapshot s = file_at(kBoot);
             s.hidden = {{0x200, 20, "", "editor.exe", "t", RestoreMode::Skip}};
             return s;
         },
         false},
        {"a window record without a pid is no proof",
         [] {
             Snapshot s = file_at(kBoot);
             s.hidden = {{0x100, 0, "", "", "t", RestoreMode::Normal}};
             return s;
         },
         false},
        {"a frozen process with its creation time",
         [] {
             Snapshot s = file_at(kBoot);
             s.frozen = {{20, 1'699'999'995'000}};
             return s;
         },
         true},
        {"a frozen pid now used by a newer process",
         [] {
             Snapshot s = file_at(kBoot);
             s.frozen = {{20, 1'600'000'000'000}};
             return s;
         },
         false},
        {"a frozen record without creation time is no proof",
         [] {
             Snapshot s = file_at(kBoot);
             s.frozen = {{20, 0}};
             return s;
         },
         false},
        {"a muted process",
         [] {
             Snapshot s = file_at(kBoot);
             s.muted = {{10, 1'699'999'990'000, "C:\\chat.exe"}};
             return s;
         },
         true},
        {"a throttled process",
         [] {
             Snapshot s = file_at(kBoot);
             s.efficiency = {{99, 5}, {10, 1'699'999'990'000}};
             return s;
         },
         true},
        {"processes that are gone",
         [] {
             Snapshot s = file_at(kBoot);
             s.frozen = {{99, 5}};
             s.muted = {{98, 6, ""}};
             return s;
         },
         false},
    };
    for (const auto& c : cases) {
        const Snapshot s = c.make();
        EXPECT_EQ(recovery_still_live(s, probes), c.live) << c.name;
        EXPECT_EQ(should_adopt_recovery(s, now, probes), c.live) << c.name;
        // At the same boot the file is adopted whatever its records say.
        EXPECT_TRUE(should_adopt_recovery(s, kBoot + 10, probes)) << c.name;
    }

    // Another schema is never adopted, live records or not.
    Snapshot newer = cases[1].make();
    newer.schema = 2;
    EXPECT_FALSE(should_adopt_recovery(newer, kBoot, probes));
    EXPECT_FALSE(should_adopt_recovery(newer, now, probes));
}

TEST(RecoveryLiveness, SystemProbesAnswerForMissingThings) {
    const RecoveryProbes probes = system_recovery_probes();
    EXPECT_FALSE(probes.window_exists(0));
    EXPECT_EQ(probes.process_created_at(0), 0);
    Snapshot s = file_at(kBoot);
    s.frozen = {{0, 5}};
    EXPECT_FALSE(recovery_still_live(s, probes));
}

}  // namespace
}  // namespace veilmark
