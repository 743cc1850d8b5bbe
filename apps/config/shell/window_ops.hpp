// The window operations the page may ask for, and their headless stand-in.
#pragma once

#include <functional>
#include <string_view>

#include "shell/bridge.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::config {

// minimize, maximize, unmaximize, toggle_maximize, is_maximized, close,
// destroy, start_dragging, start_resize_dragging, set_theme, focus_changed.
bool is_allowed_window_op(std::string_view op);

class WindowOps {
public:
    virtual ~WindowOps() = default;
    // Runs an allowed operation on the UI thread.
    virtual Answer run(std::string_view op, const json::Value& args) = 0;
};

// The page reports that its window lost the keyboard focus:
// focus_changed with {"focused": false}.
bool is_focus_loss(std::string_view op, const json::Value& args);

// Checks the name ("不允许的窗口操作: <op>" for any other) and runs it.
Answer run_window_op(WindowOps& ops, std::string_view op, const json::Value& args);

// No window: every operation answers null, is_maximized false, and close or
// destroy ends the program through `on_close`.
class HeadlessWindowOps final : public WindowOps {
public:
    explicit HeadlessWindowOps(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
    Answer run(std::string_view op, const json::Value& args) override;

private:
    std::function<void()> on_close_;
};

}  // namespace veilmark::config
