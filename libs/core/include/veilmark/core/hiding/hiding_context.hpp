// Everything the hide and restore engine works with, lent by its owner (the
// agent) for one operation. Nothing here is owned by the engine.
#pragma once

#include <functional>

#include "veilmark/common/config.hpp"
#include "veilmark/core/effects/effect_job.hpp"
#include "veilmark/core/hiding/hidden_state.hpp"
#include "veilmark/core/hiding/process_queries.hpp"
#include "veilmark/core/hiding/window_ops.hpp"
#include "veilmark/core/recovery/recovery_writer.hpp"
#include "veilmark/core/toast/toast_queue.hpp"

namespace veilmark {

struct HidingContext {
    Config& config;  // rule updates made while selecting stay in it
    HiddenState& state;
    EffectSink& effects;
    const Notifier& notifier;
    RecoveryWriter& recovery;
    WindowOps& windows;
    ProcessQueries& processes;
    // Called when the set of hidden windows changed, so the owner can
    // refresh what shows it (the tray icon).
    std::function<void()> hidden_changed;
};

}  // namespace veilmark
