// Dispatch of effect jobs to their handlers.
#include "veilmark/core/effects/effect_executor.hpp"

#include <thread>
#include <type_traits>

namespace veilmark {

// Creates the three shared states here. start_effects_worker passes tool_deadline_ and
// unfreeze_failures_ on to the worker handle, so the handle and the executor running on the worker
// thread read and write the same objects.
EffectExecutor::EffectExecutor(std::filesystem::path program_dir, PowerStatsHandle stats, EffectsEnvironment environment)
    : program_dir_(std::move(program_dir)),
      stats_(std::move(stats)),
      env_(std::move(environment)),
      media_pause_state_(std::make_shared<MediaPauseState>()),
      tool_deadline_(std::make_shared<ToolDeadline>()),
      unfreeze_failures_(std::make_shared<UnfreezeFailures>()) {}

// Picks one handler at compile time for each job type in the variant. effect::Stop, and any type
// not listed, does nothing here, because run_effects ends its loop on a Stop before it would reach
// execute.
void EffectExecutor::execute(const EffectJob& job) {
    std::visit(
        [this](const auto& j) {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, effect::Mute>) mute(j.pid, j.path);
            else if constexpr (std::is_same_v<J, effect::Unmute>) unmute(j.pid, j.path);
            else if constexpr (std::is_same_v<J, effect::SettleBeforeFreeze>) settle();
            else if constexpr (std::is_same_v<J, effect::Freeze>) freeze(j);
            else if constexpr (std::is_same_v<J, effect::Unfreeze>) unfreeze(j.pid, j.enhanced, j.tool_deadline);
            else if constexpr (std::is_same_v<J, effect::TrimWorkingSet>) trim(j.pid);
            else if constexpr (std::is_same_v<J, effect::EfficiencyOn>) efficiency_on(j.pid);
            else if constexpr (std::is_same_v<J, effect::EfficiencyOff>) efficiency_off(j.pid);
            else if constexpr (std::is_same_v<J, effect::PauseMedia>) pause_media(j.targets);
            else if constexpr (std::is_same_v<J, effect::ResumeMedia>) resume_media(j.targets);
            else if constexpr (std::is_same_v<J, effect::DropMediaPause>) media_pause_state_->clear();
            // Stop is the worker's own business.
        },
        job);
}

// Blocks the worker thread for env_.settle. Every job queued behind a SettleBeforeFreeze therefore
// starts that much later.
void EffectExecutor::settle() { std::this_thread::sleep_for(env_.settle); }

}  // namespace veilmark
