#include "veilmark/core/hiding/window_batch.hpp"

#include <algorithm>
#include <cstddef>

namespace veilmark {

void WindowBatch::give(std::int64_t hwnd, ShowCommand command, std::uint32_t pid) {
    // A window's commands are given one after another, so its entry is the last one when it has one.
    Pending* pending = nullptr;
    if (!pending_.empty() && pending_.back().hwnd == hwnd) {
        pending = &pending_.back();
    } else if (const auto it = std::ranges::find(pending_, hwnd, &Pending::hwnd); it != pending_.end()) {
        pending = &*it;
    } else {
        pending = &pending_.emplace_back(Pending{hwnd, pid != 0 ? pid : windows_.process_id(hwnd), command});
    }
    pending->last = command;
    // The look dated once it has looked: a change that lands while the
    // look asks is dated after it happened, never before.
    const auto asked = windows_.now();
    const bool visible_now = windows_.visible(hwnd);
    on_their_way_.given(hwnd, pending->pid, command_shows(command), Look{visible_now, asked, windows_.now()});
    windows_.show(hwnd, command);
    if (tick_) tick_();
}

void WindowBatch::hide(std::int64_t hwnd, bool minimize_first, std::uint32_t pid) {
    if (minimize_first) give(hwnd, ShowCommand::ShowMinNoActive, pid);
    give(hwnd, ShowCommand::Hide, pid);
}

void WindowBatch::restore(std::int64_t hwnd, RestoreMode mode, std::uint32_t pid) {
    switch (mode) {
        case RestoreMode::Skip: return;
        case RestoreMode::Show: give(hwnd, ShowCommand::Show, pid); return;
        case RestoreMode::Normal:
        case RestoreMode::Maximized:
            if (!windows_.visible(hwnd)) give(hwnd, ShowCommand::Show, pid);
            give(hwnd, mode == RestoreMode::Normal ? ShowCommand::Restore : ShowCommand::Maximize, pid);
            return;
        case RestoreMode::Minimized: give(hwnd, ShowCommand::ShowMinNoActive, pid); return;
    }
}

void WindowBatch::show_as_it_is(std::int64_t hwnd, std::uint32_t pid) { give(hwnd, ShowCommand::ShowAsItIs, pid); }

bool WindowBatch::arrived(const Pending& pending) {
    const auto asked = windows_.now();
    if (!windows_.exists(pending.hwnd)) return true;
    const bool visible = windows_.visible(pending.hwnd);
    bool done = true;
    switch (pending.last) {
        case ShowCommand::Hide: done = !visible; break;
        case ShowCommand::Show:
        case ShowCommand::ShowAsItIs: done = visible; break;
        case ShowCommand::Restore: done = visible && !windows_.minimized(pending.hwnd); break;
        case ShowCommand::Maximize: done = visible && windows_.maximized(pending.hwnd); break;
        case ShowCommand::ShowMinNoActive: done = visible && windows_.minimized(pending.hwnd); break;
    }
    // What the wait sees is a look like any other, dated once it has looked.
    if (done) on_their_way_.seen(pending.hwnd, Look{visible, asked, windows_.now()});
    return done;
}

std::vector<std::int64_t> WindowBatch::wait(std::chrono::milliseconds stall, std::chrono::milliseconds limit) {
    const auto start = windows_.now();
    auto last_progress = start;
    // A program acts on its posted commands in order, so each program's
    // windows are looked at front to back and only its first window still
    // on its way is looked at again: waiting for many windows costs about
    // one look at each, and one stuck program does not hide the progress of
    // the others.
    struct Queue {
        std::uint32_t pid = 0;
        std::vector<std::size_t> order;  // indexes into `open`
        std::size_t next = 0;
    };
    const std::vector<Pending> open = std::move(pending_);
    pending_.clear();
    std::vector<Queue> queues;
    for (std::size_t i = 0; i < open.size(); ++i) {
        auto it = std::ranges::find(queues, open[i].pid, &Queue::pid);
        if (it == queues.end()) it = queues.insert(queues.end(), Queue{open[i].pid, {}, 0});
        it->order.push_back(i);
    }
    for (;;) {
        if (tick_ && !open.empty()) tick_();
        if (stop_ && stop_()) break;
        bool done = true;
        for (Queue& queue : queues) {
            while (queue.next < queue.order.size() && arrived(open[queue.order[queue.next]])) {
                ++queue.next;
                last_progress = windows_.now();
                // One round may pass thousands of windows that came round
                // meanwhile, each a question to the window system.
                if (tick_) tick_();
            }
            if (queue.next < queue.order.size()) done = false;
        }
        if (done) break;
        const auto now = windows_.now();
        if (now - last_progress >= stall || now - start >= limit) break;
        windows_.pause(std::chrono::milliseconds(1));
    }
    std::vector<bool> late_mark(open.size(), false);
    for (const Queue& queue : queues)
        for (std::size_t k = queue.next; k < queue.order.size(); ++k) late_mark[queue.order[k]] = true;
    std::vector<std::int64_t> late;
    for (std::size_t i = 0; i < open.size(); ++i)
        if (late_mark[i]) late.push_back(open[i].hwnd);
    return late;
}

}  // namespace veilmark
