// The texts that name effect jobs in log lines.
#include <string>
#include <type_traits>

#include "veilmark/core/effects/effect_job.hpp"

namespace veilmark {

namespace {

// Appends the pid to the name, e.g. with_pid("静音", 42) gives "静音 (pid=42)".
std::string with_pid(const char* name, std::uint32_t pid) { return std::string(name) + " (pid=" + std::to_string(pid) + ")"; }

// Adds the enhanced flag after the pid, e.g. "冻结 (pid=42, 增强=true)".
std::string with_pid_enhanced(const char* name, std::uint32_t pid, bool enhanced) {
    return std::string(name) + " (pid=" + std::to_string(pid) + ", 增强=" + (enhanced ? "true" : "false") + ")";
}

// Names a media job by how many targets it carries rather than listing them, e.g. three targets
// give "暂停媒体播放 (3 个目标)".
std::string with_count(const char* name, std::size_t count) {
    return std::string(name) + " (" + std::to_string(count) + " 个目标)";
}

}  // namespace

// Maps every job type to a readable name. The final else covers every type not named above, so a
// Stop job, and any job type added without a line of its own, reads as the worker's ending.
// report_lost_job uses these texts to name jobs that never ran.
std::string effect_job_text(const EffectJob& job) {
    return std::visit(
        [](const auto& j) -> std::string {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, effect::Mute>) return with_pid("静音", j.pid);
            else if constexpr (std::is_same_v<J, effect::Unmute>) return with_pid("取消静音", j.pid);
            else if constexpr (std::is_same_v<J, effect::SettleBeforeFreeze>) return "冻结前静置";
            else if constexpr (std::is_same_v<J, effect::Freeze>) return with_pid_enhanced("冻结", j.pid, j.enhanced);
            else if constexpr (std::is_same_v<J, effect::Unfreeze>) return with_pid_enhanced("解冻", j.pid, j.enhanced);
            else if constexpr (std::is_same_v<J, effect::TrimWorkingSet>) return with_pid("清空工作集", j.pid);
            else if constexpr (std::is_same_v<J, effect::EfficiencyOn>) return with_pid("开启效率模式", j.pid);
            else if constexpr (std::is_same_v<J, effect::EfficiencyOff>) return with_pid("撤销效率模式", j.pid);
            else if constexpr (std::is_same_v<J, effect::PauseMedia>) return with_count("暂停媒体播放", j.targets.size());
            else if constexpr (std::is_same_v<J, effect::ResumeMedia>) return with_count("续播媒体", j.targets.size());
            else if constexpr (std::is_same_v<J, effect::DropMediaPause>) return "丢弃媒体暂停记账";
            else return "结束副作用线程";
        },
        job);
}

}  // namespace veilmark
