/*
 * Builds the agent window's floating button on the heap, returning null when FloatWindow::create
 * fails; the deleter frees it.
 */
#include "agent/win/float_button.hpp"

#include "veilmark/core/shell/float_window.hpp"

namespace veilmark {

void FloatButtonDeleter::operator()(FloatWindow* button) const { delete button; }

FloatButton make_float_button(HWND agent_window) {
    auto created = FloatWindow::create(agent_window);
    if (!created) return nullptr;
    return FloatButton(new FloatWindow(std::move(*created)));
}

}  // namespace veilmark
