/*
 * Lets the page ask only for a fixed list of window operations, which a WindowOps implementation
 * carries out; the headless one answers without a window.
 */
#include "shell/window_ops.hpp"

#include <array>

namespace veilmark::config {

bool is_allowed_window_op(std::string_view op) {
    static constexpr std::array<std::string_view, 11> kOps = {
        "minimize", "maximize",       "unmaximize",            "toggle_maximize", "is_maximized", "close",
        "destroy",  "start_dragging", "start_resize_dragging", "set_theme",       "focus_changed",
    };
    // The list is matched by exact, case-sensitive name, so "Close" is refused.
    for (std::string_view known : kOps)
        if (known == op) return true;
    return false;
}

bool is_focus_loss(std::string_view op, const json::Value& args) {
    if (op != "focus_changed") return false;
    const json::Value* focused = args.find("focused");
    // A missing or non-boolean "focused" is not a focus loss; only an explicit false counts.
    return focused != nullptr && focused->is_bool() && !focused->as_bool();
}

Answer run_window_op(WindowOps& ops, std::string_view op, const json::Value& args) {
    // The name is checked before the implementation sees it, so no WindowOps::run has to reject
    // unknown names itself.
    if (!is_allowed_window_op(op)) return std::unexpected(window_op_not_allowed_text(op));
    return ops.run(op, args);
}

Answer HeadlessWindowOps::run(std::string_view op, const json::Value&) {
    if (op == "is_maximized") return json::Value(false);
    // A missing callback makes close and destroy do nothing but answer null.
    if ((op == "close" || op == "destroy") && on_close_) on_close_();
    return json::Value(nullptr);
}

}  // namespace veilmark::config
