// A batch of show commands over windows of any program, and one bounded
// wait until they all report their new state. Commands to other programs'
// windows are only posted, so a frozen or hung program cannot hold up the
// agent; the wait keeps the process effects queued behind the windows from
// overtaking them.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "veilmark/common/recovery_types.hpp"
#include "veilmark/core/hiding/window_ops.hpp"

namespace veilmark {

class WindowBatch {
public:
    explicit WindowBatch(WindowOps& windows) : windows_(windows) {}

    // Minimizes without activation first when asked, then hides.
    void hide(std::int64_t hwnd, bool minimize_first);
    // Brings a window back by its restore mode:
    //   show: SW_SHOW; normal: SW_RESTORE and maximized: SW_MAXIMIZE, each
    //   preceded by SW_SHOW when the window is invisible; minimized:
    //   SW_SHOWMINNOACTIVE; skip: nothing.
    void restore(std::int64_t hwnd, RestoreMode mode);

    // Waits until every window of the batch shows its last command's effect
    // or is gone. The wait ends early when no window of the batch has come
    // round for `stall` (a frozen or hung program), and in any case after
    // `limit` in all. Returns the windows that did not come round, in the
    // order they were added; the batch is empty afterwards.
    std::vector<std::int64_t> wait(std::chrono::milliseconds stall, std::chrono::milliseconds limit);

private:
    struct Pending {
        std::int64_t hwnd = 0;
        std::uint32_t pid = 0;
        ShowCommand last = ShowCommand::Show;
    };
    void give(std::int64_t hwnd, ShowCommand command);
    bool arrived(const Pending& pending);

    WindowOps& windows_;
    std::vector<Pending> pending_;
};

}  // namespace veilmark
