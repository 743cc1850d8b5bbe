// Hosts without Windows toasts: the toast thread discards every message.
#include "veilmark/core/toast/toast_thread.hpp"

namespace veilmark {

std::unique_ptr<ToastPresenter> make_system_toast_presenter() { return nullptr; }

}  // namespace veilmark
