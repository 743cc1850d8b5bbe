// Efficiency mode: execution-speed throttling plus the idle priority class,
// undone to exactly what the process had before.
#include <string>

#include "veilmark/core/effects/effect_executor.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {

namespace {

std::string pid_part(std::uint32_t pid) { return "(pid=" + std::to_string(pid) + ")"; }

}  // namespace

// Turns on power throttling and, only when the process runs at Normal priority, drops it to Idle.
// What was changed is recorded per pid, so efficiency_off gives back exactly that.
void EffectExecutor::efficiency_on(std::uint32_t pid) {
    auto process = env_.processes->open_for_efficiency(pid);
    if (!process) {
        VEILMARK_LOG_WARN_AT("开启效率模式失败，该进程的能耗不会下降 " + pid_part(pid) + ": " + process.error().text());
        return;
    }
    ThrottledProcess& target = **process;
    // A throttling state that cannot be read counts as not throttled, so efficiency_off will later
    // clear the throttling.
    const bool was_throttled = target.throttling_controlled().value_or(false);
    if (auto set = target.set_power_throttling(true); !set) {
        VEILMARK_LOG_WARN_AT("开启效率模式失败，该进程的能耗不会下降 " + pid_part(pid) + ": " + set.error().text());
        return;
    }
    bool lowered = false;
    // lowered stays false when the class was anything but Normal or the change failed, and
    // efficiency_off then leaves the priority alone.
    if (target.priority_class() == PriorityClass::Normal) lowered = target.set_priority_class(PriorityClass::Idle);
    // A second switch-on finds the process already throttled at idle
    // priority; only the first record knows what to give back.
    efficiency_state_.try_emplace(pid, EfficiencyRecord{lowered, was_throttled});
    process->reset();
    log_debug("已开启效率模式 " + pid_part(pid));
    stats_efficiency_started(*stats_, pid);
}

// Undoes only what efficiency_on changed. With no record for the pid, it clears throttling and
// raises an Idle class back to Normal.
void EffectExecutor::efficiency_off(std::uint32_t pid) {
    auto process = env_.processes->open_for_efficiency(pid);
    if (!process) {
        VEILMARK_LOG_WARN_AT("撤销效率模式失败 " + pid_part(pid) + ": " + process.error().text());
        return;
    }
    ThrottledProcess& target = **process;
    std::optional<EfficiencyRecord> record;
    if (auto it = efficiency_state_.find(pid); it != efficiency_state_.end()) {
        record = it->second;
        efficiency_state_.erase(it);
    }
    std::expected<void, EfficiencyError> outcome;
    // outcome starts out as success, so a process that was already throttled before is left
    // throttled and still counts as undone.
    if (!record || !record->was_throttled) outcome = target.set_power_throttling(false);
    if (record ? record->lowered : target.priority_class() == PriorityClass::Idle) {
        target.set_priority_class(PriorityClass::Normal);
    }
    process->reset();
    // The result of the priority reset is never checked; only a failed throttling change is
    // logged, and it skips the statistics update.
    if (!outcome) {
        VEILMARK_LOG_WARN_AT("撤销效率模式失败 " + pid_part(pid) + ": " + outcome.error().text());
        return;
    }
    log_debug("已撤销效率模式 " + pid_part(pid));
    stats_efficiency_ended(*stats_, pid);
}

}  // namespace veilmark
