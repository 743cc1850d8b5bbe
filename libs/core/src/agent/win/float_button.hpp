// The agent's hold on the floating button, apart from the input headers
// (the button's geometry types and the mouse hook's share names).
// Windows only.
#pragma once

#include <windows.h>

#include <memory>

namespace veilmark {

class FloatWindow;

struct FloatButtonDeleter {
    void operator()(FloatWindow* button) const;
};
using FloatButton = std::unique_ptr<FloatWindow, FloatButtonDeleter>;

// The button shown for the agent window; null when it cannot be created.
FloatButton make_float_button(HWND agent_window);

}  // namespace veilmark
