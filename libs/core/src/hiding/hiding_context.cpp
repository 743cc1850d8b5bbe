/*
 * Sends a pending early answer once window calls have begun and the clock is within
 * kEarlyAnswerLead of its due time.
 */
#include "veilmark/core/hiding/hiding_context.hpp"

#include <utility>

namespace veilmark {

void answer_if_due(HidingContext& context) {
    if (!context.early_answer || !context.early_answer->window_calls_begun) return;
    if (context.windows.now() < context.early_answer->due - kEarlyAnswerLead) return;
    // The answer is cleared before it is sent, so a check that reenters from inside send() cannot
    // send it a second time.
    const auto send = std::exchange(context.early_answer, std::nullopt)->send;
    if (send) send();
}

void window_calls_begun(HidingContext& context) {
    if (context.early_answer) context.early_answer->window_calls_begun = true;
    answer_if_due(context);
}

}  // namespace veilmark
