// Telling the user things through toast notifications. Callers never wait:
// the texts go into the toast queue and the toast thread shows them.
// Whether an event is notified at all is the caller's decision.
#pragma once

#include <cstdint>
#include <string_view>

#include "veilmark/core/texts/texts.hpp"
#include "veilmark/core/toast/toast_queue.hpp"
#include "veilmark/core/toast/toast_thread.hpp"

namespace veilmark {

// Copies both texts into a message and queues it; dropped once the toast
// thread has ended.
void enqueue_toast(const Notifier& notifier, std::string_view title, std::string_view body);

// Title and body are the texts of the two ids in the current language.
void notify_keys(const Notifier& notifier, std::uint8_t title_id, std::uint8_t body_id);

// The title is the text of `title_id`; the body the text of `body_id` with
// its two placeholders filled in, in the order given.
void notify_with_args(const Notifier& notifier, std::uint8_t title_id, std::uint8_t body_id, TextArg first,
                      TextArg second);

}  // namespace veilmark
