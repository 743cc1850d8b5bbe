/*
 * Turns text ids into toast messages and queues them through a Notifier; the two-argument form
 * fills placeholders in the body only, and the title is used as looked up.
 */
#include "veilmark/core/toast/notifier.hpp"

#include <string>

namespace veilmark {

void enqueue_toast(const Notifier& notifier, std::string_view title, std::string_view body) {
    notifier.send(ToastMessage{std::string(title), std::string(body)});
}

void notify_keys(const Notifier& notifier, std::uint8_t title_id, std::uint8_t body_id) {
    enqueue_toast(notifier, i18n_text(title_id), i18n_text(body_id));
}

void notify_with_args(const Notifier& notifier, std::uint8_t title_id, std::uint8_t body_id, TextArg first,
                      TextArg second) {
    enqueue_toast(notifier, i18n_text(title_id), fill_text_args(body_id, {first, second}));
}

}  // namespace veilmark
