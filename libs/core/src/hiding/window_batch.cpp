#include "veilmark/core/hiding/window_batch.hpp"

#include <algorithm>
#include <cstddef>

namespace veilmark {

void WindowBatch::give(std::int64_t hwnd, ShowCommand command) {
    windows_.show(hwnd, command);
    const auto it = std::ranges::find(pending_, hwnd, &Pending::hwnd);
    if (it != pending_.end()) {
        it->last = command;
    } else {
        pending_.push_back({hwnd, command});
    }
}

void WindowBatch::hide(std::int64_t hwnd, bool minimize_first) {
    if (minimize_first) give(hwnd, ShowCommand::ShowMinNoActive);
    give(hwnd, ShowCommand::Hide);
}

void WindowBatch::restore(std::int64_t hwnd, RestoreMode mode) {
    switch (mode) {
        case RestoreMode::Skip: return;
        case RestoreMode::Show: give(hwnd, ShowCommand::Show); return;
        case RestoreMode::Normal:
        case RestoreMode::Maximized:
            if (!windows_.visible(hwnd)) give(hwnd, ShowCommand::Show);
            give(hwnd, mode == RestoreMode::Normal ? ShowCommand::Restore : ShowCommand::Maximize);
            return;
        case RestoreMode::Minimized: give(hwnd, ShowCommand::ShowMinNoActive); return;
    }
}

bool WindowBatch::arrived(const Pending& pending) {
    if (!windows_.exists(pending.hwnd)) return true;
    const bool visible = windows_.visible(pending.hwnd);
    switch (pending.last) {
        case ShowCommand::Hide: return !visible;
        case ShowCommand::Show: return visible;
        case ShowCommand::Restore: return visible && !windows_.minimized(pending.hwnd);
        case ShowCommand::Maximize: return visible && windows_.maximized(pending.hwnd);
        case ShowCommand::ShowMinNoActive: return visible && windows_.minimized(pending.hwnd);
    }
    return true;
}

std::vector<std::int64_t> WindowBatch::wait(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
    const auto start = windows_.now();
    auto last_progress = start;
    std::vector<Pending> open = std::move(pending_);
    pending_.clear();
    // Programs act on their posted commands in order, so the windows are
    // looked at front to back and a pass stops at the first one still on
    // its way: waiting for many windows costs about one look at each.
    std::size_t next = 0;
    while (next < open.size()) {
        if (arrived(open[next])) {
            ++next;
            last_progress = windows_.now();
            continue;
        }
        const auto now = windows_.now();
        if (now - last_progress >= stall || now - start >= limit) break;
        windows_.pause(std::chrono::milliseconds(1));
    }
    std::vector<std::int64_t> late;
    for (std::size_t i = next; i < open.size(); ++i)
        if (!arrived(open[i])) late.push_back(open[i].hwnd);
    return late;
}

}  // namespace veilmark
