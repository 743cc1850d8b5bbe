// One engine over the fakes, with a real recovery writer in a temporary
// folder and a toast queue whose messages a test can read.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_desktop.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/common/recovery_file.hpp"
#include "veilmark/core/hiding/hide_engine.hpp"
#include "veilmark/core/hiding/restore_engine.hpp"
#include "veilmark/core/targets/target_selection.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::testing {

// Members are built in declaration order: events exists before the desktop and sink that write to
// it, dir before the writer placed in it, and context last, after every member it is given.
class EngineTest : public ::testing::Test {
protected:
    // A visible top-level window of a process at C:\apps\p<pid>.exe.
    FakeWindow& add_window(std::int64_t hwnd, std::uint32_t pid, std::string title = "") {
        // The process is made only for a pid's first window, so later windows of that pid share
        // its creation time (pid 7 gives 1007) and path.
        if (!processes.processes.contains(pid))
            processes.processes[pid] = FakeProcess{1000 + pid, "C:\\apps\\p" + std::to_string(pid) + ".exe", 0};
        desktop.set_path(pid, processes.processes[pid].path);
        if (title.empty()) title = "window " + std::to_string(hwnd);
        return desktop.add(FakeWindow{.hwnd = hwnd, .pid = pid, .title = std::move(title)});
    }

    // The targets that selection would give for these windows.
    std::vector<Target> targets_for(const std::vector<std::int64_t>& hwnds) {
        const std::vector<WindowInfo> windows = desktop.enumerate();
        // Enumerating adds an "enumerate" event, and clearing it leaves the list holding only what
        // the code under test does.
        events.clear();
        std::vector<Target> targets;
        // Targets follow the order of the given handles; a handle missing from the enumeration,
        // such as an owned or closed window, gives no target.
        for (const std::int64_t hwnd : hwnds)
            for (const WindowInfo& window : windows)
                if (window.hwnd == hwnd) targets.push_back(target_from_window(window));
        return targets;
    }

    HideOutcome hide(std::initializer_list<std::int64_t> hwnds) { return hide(targets_for(std::vector(hwnds))); }
    HideOutcome hide(const std::vector<Target>& targets) {
        const std::vector<WindowInfo> windows = desktop.enumerate();
        events.clear();
        // prepare_hide gets the windows read just before, without the enumerate event.
        return prepare_hide(context, targets, windows);
    }

    std::optional<Snapshot> recovery_file() const {
        auto text = read_file_bytes(writer.path());
        // A missing file and one that does not parse both give nullopt.
        if (!text) return std::nullopt;
        auto snapshot = parse_snapshot(*text);
        if (!snapshot) return std::nullopt;
        return *snapshot;
    }

    std::vector<std::string> toast_titles() {
        std::vector<std::string> titles;
        while (auto message = toasts.second.try_receive()) titles.push_back(message->title);
        return titles;
    }

    Events events;
    FakeDesktop desktop{events};
    FakeProcesses processes;
    RecordingSink sink{events};
    TempDir dir;
    RecoveryWriter writer{dir.path() / "recovery.json"};
    std::pair<Notifier, ToastReceiver> toasts = make_toast_queue();
    Config config;
    HiddenState state;
    int changes = 0;
    // The callback given last counts into changes each time the engine calls it.
    HidingContext context{config, state, sink, toasts.first, writer, desktop, processes, [this] { ++changes; }};
};

}  // namespace veilmark::testing
