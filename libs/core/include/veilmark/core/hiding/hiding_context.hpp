// Everything the hide and restore engine works with, lent by its owner (the
// agent) for one operation. Nothing here is owned by the engine.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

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
    // The reply that a waiting pipe client is owed for the command under
    // way, when that reply is the same however the command goes: the
    // engine sends it itself once its time is near and its window calls
    // have begun (answer_if_due), so that a command over thousands of
    // windows is answered in time while its work goes on. It never goes
    // before the first window call: a client told `ok` finds the work under
    // way. When the time runs out before that (the request waited too long),
    // the client hears that core did not answer in time, which is true.
    struct EarlyAnswer {
        std::chrono::steady_clock::time_point due;  // when the client stops waiting
        std::function<void()> send;
        bool window_calls_begun = false;
    };
    std::optional<EarlyAnswer> early_answer;
};

// How long before its due time an early answer is sent: room for the
// longest stretch between two looks at the clock (one window call or check,
// each a round trip to the window system) and for the reply's hand-over to
// the pipe thread, on a machine so busy that such a round trip may take
// hundreds of milliseconds.
inline constexpr std::chrono::milliseconds kEarlyAnswerLead{3000};

// Sends the context's early answer, once, when the command's window calls
// have begun and its due time is less than kEarlyAnswerLead away (by the
// context's clock). Long loops of the engine call it as they go.
void answer_if_due(HidingContext& context);

// Notes that a window call of the command has been made, then answer_if_due.
// The engine's window batches call it after each command they give and in
// their wait.
void window_calls_begun(HidingContext& context);

}  // namespace veilmark
