// A freeze is decided when the process's windows were hidden, but carried
// out later: by then the program may show a window again, and a suspended
// program with a window on screen is a white, dead window. So the suspend
// is checked where it happens, and a freeze that meets a window is handed
// back to its sender with nothing of it applied: the sender, which records
// what a crash must undo, holds it and sends it again once the window has
// gone.
#include <string>
#include <thread>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

std::string pid_text(std::uint32_t pid) { return "(pid=" + std::to_string(pid) + ")"; }

}  // namespace

EffectExecutor::FreezeOutcome EffectExecutor::try_freeze(std::uint32_t pid, bool enhanced) {
    if (env_.processes->shows_window(pid)) {
        log_debug("进程仍显示着窗口，本次不冻结，已交还核心待窗口不再显示时再试 " + pid_text(pid));
        return FreezeOutcome::HandedBack;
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
            log_debug("冻结后进程又显示了窗口，已立即恢复，本次不冻结，已交还核心 " + pid_text(pid));
            return FreezeOutcome::HandedBack;
        }
        // Left suspended: it counts as frozen, is not handed back (the
        // sender's freeze stands), and the restore's unfreeze tries the
        // resume again.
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

void EffectExecutor::hand_back(const effect::Freeze& job) {
    handed_back_.insert(job.pid);
    if (env_.hand_back_freeze) env_.hand_back_freeze(FreezeHandedBack{job.pid, job.ticket});
}

bool EffectExecutor::resume_needed(std::uint32_t pid) {
    if (handed_back_.erase(pid) == 0) return true;
    if (frozen_by_us_.contains(pid) || unfreeze_failures_->contains(pid)) {
        log_debug("解冻时该进程最近的冻结已交还核心，该进程之前的冻结照常解冻 " + pid_text(pid));
        return true;
    }
    log_debug("解冻时该进程最近的冻结已交还核心，该进程未被冻结，无需恢复 " + pid_text(pid));
    return false;
}

void EffectExecutor::note_frozen(std::uint32_t pid) { ++frozen_by_us_[pid]; }

void EffectExecutor::note_unfrozen(std::uint32_t pid) {
    auto it = frozen_by_us_.find(pid);
    if (it != frozen_by_us_.end() && --it->second <= 0) frozen_by_us_.erase(it);
}

}  // namespace veilmark
