// Hiding the chosen windows: each is recorded with the way it must come
// back, recovery.json is written before anything changes, the windows are
// hidden, and the process effects are queued in their fixed order.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "veilmark/core/hiding/hiding_context.hpp"
#include "veilmark/core/hiding/trigger_source.hpp"

namespace veilmark {

// How long the engine waits for one batch of show commands to take effect
// before it queues the process effects behind them: until no window of the
// batch has come round for the stall time (a frozen or hung program), and
// never longer than the limit (a busy desktop still acting on a large batch).
inline constexpr std::chrono::milliseconds kWindowBatchStall{500};
inline constexpr std::chrono::milliseconds kWindowBatchLimit{5000};

// Selects the targets by the configuration and hides them; logs.
HideOutcome trigger_hide(HidingContext& context, TriggerSource source);

// Hides the targets with the configured settings, deciding from the window
// list which processes lose every visible window; notifies when asked to.
HideOutcome prepare_hide(HidingContext& context, std::span<const Target> targets,
                         std::span<const WindowInfo> windows);

// The hide itself, with the given settings and process ids. The origins
// name, for each freeze or efficiency id, the processes of `fully_hidden_ids`
// whose scope brought it in (an id without an entry stands for itself).
HideOutcome hide_targets(HidingContext& context, const Setting& settings, std::span<const Target> targets,
                         std::span<const std::uint32_t> freeze_ids, std::span<const std::uint32_t> efficiency_ids,
                         std::span<const std::uint32_t> fully_hidden_ids, std::span<const WhitelistRule> whitelist,
                         const ScopeOrigins& freeze_origins = {}, const ScopeOrigins& efficiency_origins = {});

// The record to hide for a target, or none when it is already held, gone or
// has no process. It is in skip mode when whitelisted, or when the window is
// invisible and no command of core is on its way to it.
std::optional<Target> prepare_target(WindowOps& windows, ProcessQueries& processes,
                                     const CommandsOnTheirWay& on_their_way, Target target,
                                     const std::unordered_set<std::int64_t>& already_hidden,
                                     std::span<const Target> accepted, bool minimize_before_hide,
                                     std::span<const WhitelistRule> whitelist);

// The window is invisible, or reappeared, was accepted and is minimized.
bool shows_as_hidden(const HiddenState& state, WindowOps& windows, std::int64_t hwnd);
// The record still names a hidden window of its process: the window exists,
// belongs to `pid`, and will be hidden once core's commands on their way
// have landed (without any: shows as hidden).
bool record_still_hidden(const HiddenState& state, WindowOps& windows, std::int64_t hwnd, std::uint32_t pid);

// The window list that target selection and the hide decide from: each
// window as it will show once core's commands on their way have landed.
std::vector<WindowInfo> windows_as_they_will_be(HiddenState& state, WindowOps& windows);

// The target's image path, else the one its process reports.
std::string target_image_path(const Target& target, ProcessQueries& processes);

}  // namespace veilmark
