// A batch of show commands over windows of any program, and one bounded
// wait until they all report their new state. Commands to other programs'
// windows are only posted, so a frozen or hung program cannot hold up the
// agent; the wait keeps the process effects queued behind the windows from
// overtaking them. Every command given is counted among the commands on
// their way until its window is seen to have carried it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/hiding/commands_on_their_way.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

class WindowBatch {
public:
    // `tick` is called after each command given, and in the wait for them
    // in each round and after each window found to have come round (the
    // caller's chance to answer its own client in time, and only once a
    // command has been given); `stop` is asked after each round's tick, and
    // the wait ends as soon as it says true.
    WindowBatch(WindowOps& windows, CommandsOnTheirWay& on_their_way, std::function<void()> tick = {},
                std::function<bool()> stop = {})
        : windows_(windows), on_their_way_(on_their_way), tick_(std::move(tick)), stop_(std::move(stop)) {}

    // Minimizes without activation first when asked, then hides. `pid` is
    // the window's process when the caller knows it (0: looked up).
    void hide(std::int64_t hwnd, bool minimize_first, std::uint32_t pid = 0);
    // Brings a window back by its restore mode:
    //   show: SW_SHOW; normal: SW_RESTORE and maximized: SW_MAXIMIZE, each
    //   preceded by SW_SHOW when the window is invisible; minimized:
    //   SW_SHOWMINNOACTIVE; skip: nothing.
    void restore(std::int64_t hwnd, RestoreMode mode, std::uint32_t pid = 0);
    // Shows a window in the state it has, without activating it: behind a
    // hide of core's that may still be on its way, it leaves the window as
    // its program had it.
    void show_as_it_is(std::int64_t hwnd, std::uint32_t pid = 0);

    // Waits until every window of the batch shows its last command's effect
    // or is gone. The wait ends early when no window of the batch has come
    // round for `stall` (a frozen or hung program), in any case after
    // `limit` in all, and at once when `stop` says so. Returns the windows
    // that did not come round, in the order they were added: a program acts
    // on its commands in order, so each program's windows from the first one
    // still on its way count as late without another look. The batch is
    // empty afterwards.
    std::vector<std::int64_t> wait(std::chrono::milliseconds stall, std::chrono::milliseconds limit);

private:
    struct Pending {
        std::int64_t hwnd = 0;
        std::uint32_t pid = 0;
        ShowCommand last = ShowCommand::Show;
    };
    void give(std::int64_t hwnd, ShowCommand command, std::uint32_t pid);
    bool arrived(const Pending& pending);

    WindowOps& windows_;
    CommandsOnTheirWay& on_their_way_;
    std::function<void()> tick_;
    std::function<bool()> stop_;
    std::vector<Pending> pending_;
};

}  // namespace veilmark
