// A freeze is decided when the process's windows were hidden, but carried
// out later: by then the program may show a window again, and a suspended
// program with a window on screen is a white, dead window. So the suspend
// is checked where it happens, and freezes that meet a window are held and
// tried again until the window is gone.
#include <string>
#include <thread>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/effects/process_identity.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

std::string pid_text(std::uint32_t pid) { return "(pid=" + std::to_string(pid) + ")"; }

std::string pids_text(const std::vector<HeldFreeze>& freezes) {
    std::string pids;
    for (const HeldFreeze& freeze : freezes) pids += (pids.empty() ? "" : ", ") + std::to_string(freeze.pid);
    return "(pid=" + pids + ")";
}

}  // namespace

EffectExecutor::FreezeOutcome EffectExecutor::try_freeze(std::uint32_t pid, bool enhanced, bool retry) {
    if (env_.processes->shows_window(pid)) {
        if (!retry) log_debug("进程仍显示着窗口，暂缓冻结，待窗口不再显示时重试 " + pid_text(pid));
        return FreezeOutcome::Held;
    }
    bool by_tool = false;
    if (enhanced_freeze_available(enhanced)) {
        auto ran = env_.processes->run_pssuspend(program_dir_, {std::to_string(pid)}, tool_deadline_->run_limit());
        if (ran) {
            by_tool = true;
        } else if (ran.error().timed_out) {
            // The tool may have suspended the process already; a native
            // suspend on top would outlast the one resume of the restore.
            VEILMARK_LOG_WARN_AT("冻结失败，该进程未被冻结 " + pid_text(pid) + ": " + ran.error().text());
            return FreezeOutcome::Failed;
        } else {
            VEILMARK_LOG_WARN_AT("增强冻结失败，回退普通冻结 " + pid_text(pid) + ": " + ran.error().text());
        }
    }
    if (!by_tool) {
        if (auto suspended = env_.processes->suspend(pid); !suspended) {
            VEILMARK_LOG_WARN_AT("冻结失败，该进程未被冻结 " + pid_text(pid) + ": " + suspended.error().text());
            return FreezeOutcome::Failed;
        }
    }
    if (window_after_suspend(pid)) {
        // Undone the way it was made (the tool's resume falls back to the native one).
        auto undone = resume_process(pid, by_tool, std::nullopt);
        if (undone) {
            log_debug("冻结后进程又显示了窗口，已立即恢复，暂缓冻结 " + pid_text(pid));
            return FreezeOutcome::Held;
        }
        // Left suspended: it counts as frozen, and the restore's unfreeze
        // tries the resume again.
        VEILMARK_LOG_WARN_AT("冻结后进程又显示了窗口，但恢复失败，该进程仍处于冻结 " + pid_text(pid) + ": " +
                             undone.error().text());
    } else {
        log_debug((by_tool ? "增强冻结成功 " : "普通冻结成功 ") + pid_text(pid));
    }
    stats_freeze_started(*stats_, pid);
    note_frozen(pid);
    return FreezeOutcome::Applied;
}

bool EffectExecutor::window_after_suspend(std::uint32_t pid) {
    if (env_.processes->shows_window(pid)) return true;
    // A thread in the middle of showing a window finishes that first.
    if (env_.recheck_after_suspend > std::chrono::milliseconds::zero())
        std::this_thread::sleep_for(env_.recheck_after_suspend);
    return env_.processes->shows_window(pid);
}

void EffectExecutor::hold_freeze(std::uint32_t pid, bool enhanced) {
    held_freezes_.hold(HeldFreeze{pid, enhanced, env_.processes->created_at(pid), false},
                       std::chrono::steady_clock::now());
}

bool EffectExecutor::retry_held_freezes() {
    bool applied = false;
    for (const std::uint32_t pid : held_freezes_.pids()) {
        if (tool_deadline_->passed()) {
            // The stop's unfreezes are on their way: nothing is frozen any more.
            if (auto dropped = held_freezes_.release_all(); !dropped.empty())
                log_debug("核心正在停止且时限已到，放弃暂缓中的冻结 " + pids_text(dropped));
            return applied;
        }
        const HeldFreeze held = *held_freezes_.find(pid);
        if (!identity_matches(held.created_at, env_.processes->created_at(pid))) {
            held_freezes_.release(pid);
            log_debug("进程已退出，放弃暂缓中的冻结 " + pid_text(pid));
            continue;
        }
        switch (try_freeze(pid, held.enhanced, true)) {
            case FreezeOutcome::Held: break;
            case FreezeOutcome::Failed: held_freezes_.release(pid); break;
            case FreezeOutcome::Applied:
                held_freezes_.release(pid);
                log_debug("进程已不再显示窗口，暂缓的冻结已执行 " + pid_text(pid));
                if (held.trim_after) trim(pid);
                applied = true;
                break;
        }
    }
    held_freezes_.retried(std::chrono::steady_clock::now());
    return applied;
}

void EffectExecutor::drop_held_freezes() {
    if (auto dropped = held_freezes_.release_all(); !dropped.empty())
        log_debug("副作用线程结束，放弃暂缓中的冻结 " + pids_text(dropped));
}

bool EffectExecutor::cancel_held_freeze(std::uint32_t pid) {
    if (!held_freezes_.release(pid)) return true;
    if (frozen_by_us_.contains(pid) || unfreeze_failures_->contains(pid)) {
        log_debug("解冻取消了暂缓中的冻结，该进程之前的冻结照常解冻 " + pid_text(pid));
        return true;
    }
    log_debug("解冻取消了暂缓中的冻结，该进程未被冻结，无需恢复 " + pid_text(pid));
    return false;
}

void EffectExecutor::note_frozen(std::uint32_t pid) { ++frozen_by_us_[pid]; }

void EffectExecutor::note_unfrozen(std::uint32_t pid) {
    auto it = frozen_by_us_.find(pid);
    if (it != frozen_by_us_.end() && --it->second <= 0) frozen_by_us_.erase(it);
}

}  // namespace veilmark
