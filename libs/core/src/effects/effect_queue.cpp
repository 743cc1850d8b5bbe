/*
 * Passes jobs from any number of senders to the one effects worker under one mutex. push refuses
 * jobs once a Stop is queued or receiving is closed. pop waits, optionally until a deadline, for a
 * job or for sending to close. take_unfreezes pulls every queued Unfreeze out at once, and the two
 * close calls end each side.
 */
#include "veilmark/core/effects/effect_queue.hpp"

namespace veilmark {

bool EffectQueue::push(EffectJob job) {
    {
        std::lock_guard lock(mutex_);
        // A Stop is the last job accepted, because the worker returns as soon as it pops one and
        // any job behind it would never run.
        if (receiving_closed_ || stop_queued_) return false;
        stop_queued_ = std::holds_alternative<effect::Stop>(job);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

EffectQueue::Next EffectQueue::pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto has_news = [&] { return !jobs_.empty() || sending_closed_; };
    if (deadline) {
        if (!ready_.wait_until(lock, *deadline, has_news)) return TimedOut{};
    } else {
        ready_.wait(lock, has_news);
    }
    // Jobs still queued are handed out even after sending is closed; Closed comes only once the
    // queue is empty.
    if (jobs_.empty()) return Closed{};
    EffectJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

std::vector<effect::Unfreeze> EffectQueue::take_unfreezes() {
    std::vector<effect::Unfreeze> taken;
    std::lock_guard lock(mutex_);
    std::erase_if(jobs_, [&](EffectJob& job) {
        auto* unfreeze = std::get_if<effect::Unfreeze>(&job);
        if (!unfreeze) return false;
        taken.push_back(std::move(*unfreeze));
        return true;
    });
    return taken;
}

void EffectQueue::close_sending() {
    {
        std::lock_guard lock(mutex_);
        sending_closed_ = true;
    }
    ready_.notify_all();
}

void EffectQueue::close_receiving() {
    std::lock_guard lock(mutex_);
    receiving_closed_ = true;
    jobs_.clear();
}

}  // namespace veilmark
