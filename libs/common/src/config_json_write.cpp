// Writing the configuration: keys in their fixed order, the legacy keys and
// empty legacy lists left out, absent optional values as null.
#include "veilmark/common/config_json.hpp"

namespace veilmark {

using json::Value;

namespace {

// Keys in kHotkeyKeys order: five texts, then five hook flags, then five intercept flags.
Value hotkey_to_json(const Hotkey& h) {
    Value o = json::make_object();
    o.add("hide_hotkey", h.hide_hotkey)
        .add("close_hotkey", h.close_hotkey)
        .add("hide_only_hotkey", h.hide_only_hotkey)
        .add("show_only_hotkey", h.show_only_hotkey)
        .add("hide_foreground_hotkey", h.hide_foreground_hotkey)
        .add("hide_hook", h.hide_hook)
        .add("close_hook", h.close_hook)
        .add("hide_only_hook", h.hide_only_hook)
        .add("show_only_hook", h.show_only_hook)
        .add("hide_foreground_hook", h.hide_foreground_hook)
        .add("hide_intercept", h.hide_intercept)
        .add("close_intercept", h.close_intercept)
        .add("hide_only_intercept", h.hide_only_intercept)
        .add("show_only_intercept", h.show_only_intercept)
        .add("hide_foreground_intercept", h.hide_foreground_intercept);
    return o;
}

// Each button is written by mouse_button_to_json, the same shape deserialize_mouse_button reads.
Value mouse_setting_to_json(const MouseSetting& m) {
    Value o = json::make_object();
    o.add("left", mouse_button_to_json(m.left))
        .add("middle", mouse_button_to_json(m.middle))
        .add("right", mouse_button_to_json(m.right))
        .add("side1", mouse_button_to_json(m.side1))
        .add("side2", mouse_button_to_json(m.side2))
        .add("multi_click_ms", m.multi_click_ms)
        .add("allow_click_restore", m.allow_click_restore);
    return o;
}

// Leaves out click_to_hide, freeze_whole_tree, middle_button_hide, side_button1_hide and
// side_button2_hide, which deserialize_setting still reads; on reload a missing click_to_hide
// therefore takes the key-missing value true.
Value setting_to_json(const Setting& s) {
    // Tray clicks and badges are built inline and moved into the setting object below.
    Value clicks = json::make_object();
    clicks.add("left", s.tray_clicks.left).add("double", s.tray_clicks.double_).add("right", s.tray_clicks.right);
    Value badges = json::make_object();
    badges.add("red", s.tray_badges.red)
        .add("green", s.tray_badges.green)
        .add("yellow", s.tray_badges.yellow)
        .add("blue", s.tray_badges.blue);

    Value o = json::make_object();
    o.add("mute_after_hide", s.mute_after_hide)
        .add("send_before_hide", s.send_before_hide)
        .add("resume_media_after_show", s.resume_media_after_show)
        .add("minimize_before_hide", s.minimize_before_hide)
        .add("hide_current", s.hide_current)
        .add("hide_icon_after_hide", s.hide_icon_after_hide)
        .add("hide_config_after_hide", s.hide_config_after_hide)
        .add("tray_enabled", s.tray_enabled)
        .add("tray_clicks", std::move(clicks))
        .add("tray_badges", std::move(badges))
        .add("tray_show_tooltip", s.tray_show_tooltip)
        .add("freeze_after_hide", s.freeze_after_hide)
        .add("enhanced_freeze", s.enhanced_freeze)
        .add("power_scope", s.power_scope)
        .add("efficiency_after_hide", s.efficiency_after_hide)
        .add("efficiency_scope", s.efficiency_scope)
        .add("trim_memory_after_freeze", s.trim_memory_after_freeze)
        .add("show_float_window", s.show_float_window)
        .add("mouse", mouse_setting_to_json(s.mouse))
        .add("auto_hide_enabled", s.auto_hide_enabled)
        .add("auto_hide_time", s.auto_hide_time)
        .add("top_left_hide", s.top_left_hide)
        .add("top_right_hide", s.top_right_hide)
        .add("bottom_left_hide", s.bottom_left_hide)
        .add("bottom_right_hide", s.bottom_right_hide)
        .add("allow_move_restore", s.allow_move_restore)
        .add("corner_fast_only", s.corner_fast_only)
        .add("log_retention_days", s.log_retention_days)
        .add("log_level", s.log_level)
        .add("autostart_admin", s.autostart_admin)
        .add("language", s.language);
    return o;
}

Value notifications_to_json(const Notifications& n) {
    Value o = json::make_object();
    o.add("on_start", n.on_start)
        .add("on_quit", n.on_quit)
        .add("on_autostart", n.on_autostart)
        .add("on_hide", n.on_hide)
        .add("on_show", n.on_show)
        .add("on_recovery_mismatch", n.on_recovery_mismatch);
    return o;
}

Value relvio_to_json(const Relvio& r) {
    Value o = json::make_object();
    // An unset analytics becomes null, which deserialize_relvio_settings reads back as unset, so
    // the three states survive a save.
    o.add("include_preview", r.include_preview)
        .add("seen_announcement_id", r.seen_announcement_id)
        .add("analytics", r.analytics ? Value(*r.analytics) : Value(nullptr))
        .add("analytics_consent_sent", r.analytics_consent_sent);
    return o;
}

// An absent regex is left out rather than written as null; on read a missing key leaves regex at
// the record's starting value.
void add_regex(Value& o, const std::optional<std::string>& regex) {
    if (regex) o.add("regex", *regex);
}

}  // namespace

// Keys in kMouseButtonKeys order; clicks is written from its 8-bit field and must fit read_u8 on
// the way back.
Value mouse_button_to_json(const MouseButton& b) {
    Value o = json::make_object();
    o.add("enabled", b.enabled).add("clicks", b.clicks).add("modifiers", b.modifiers);
    return o;
}

// regex goes between path and include_untitled so the written order matches kWindowRuleKeys.
Value window_rule_to_json(const WindowRule& r) {
    Value o = json::make_object();
    o.add("title", r.title).add("hwnd", r.hwnd).add("process", r.process).add("PID", r.PID).add("path", r.path);
    add_regex(o, r.regex);
    o.add("include_untitled", r.include_untitled).add("include_background", r.include_background);
    return o;
}

// regex sits between path and by_name, the kProcessRuleKeys order.
Value process_rule_to_json(const ProcessRule& r) {
    Value o = json::make_object();
    o.add("process", r.process).add("path", r.path);
    add_regex(o, r.regex);
    o.add("by_name", r.by_name).add("include_untitled", r.include_untitled).add("include_background", r.include_background);
    return o;
}

// Written in kWhitelistRuleKeys order, regex left out when absent.
Value whitelist_rule_to_json(const WhitelistRule& r) {
    Value o = json::make_object();
    o.add("process", r.process).add("path", r.path);
    add_regex(o, r.regex);
    o.add("by_name", r.by_name)
        .add("ignore_hide", r.ignore_hide)
        .add("ignore_freeze", r.ignore_freeze)
        .add("ignore_mute", r.ignore_mute);
    return o;
}

// Every field is written, including title, which the reader turns from null into the untitled
// placeholder.
Value window_info_to_json(const WindowInfo& w) {
    Value o = json::make_object();
    o.add("title", w.title)
        .add("hwnd", w.hwnd)
        .add("process", w.process)
        .add("PID", w.PID)
        .add("path", w.path)
        .add("visible", w.visible);
    return o;
}

// history and frozen_pids are written only when non-empty; a missing key on read leaves the field
// at Config::key_missing()'s value.
Value config_to_json(const Config& c) {
    Value o = json::make_object();
    o.add("version", c.version).add("app_version", c.app_version);
    if (!c.history.empty()) o.add("history", json::make_array_of(c.history, [](std::int64_t v) { return Value(v); }));
    if (!c.frozen_pids.empty()) {
        o.add("frozen_pids", json::make_array_of(c.frozen_pids, [](std::uint32_t v) { return Value(v); }));
    }
    o.add("hotkey", hotkey_to_json(c.hotkey))
        .add("setting", setting_to_json(c.setting))
        .add("notifications", notifications_to_json(c.notifications))
        .add("relvio", relvio_to_json(c.relvio))
        .add("window_rules", json::make_array_of(c.window_rules, window_rule_to_json))
        .add("process_rules", json::make_array_of(c.process_rules, process_rule_to_json))
        .add("whitelist", c.whitelist ? json::make_array_of(*c.whitelist, whitelist_rule_to_json) : Value(nullptr));
    // hide_binding, like the other legacy lists, is left out when empty.
    if (!c.hide_binding.empty()) o.add("hide_binding", json::make_array_of(c.hide_binding, window_info_to_json));
    return o;
}

// Any error from write_pretty is returned as is; nothing is written to disk here.
std::expected<std::string, json::Error> serialize_config(const Config& config) {
    return json::write_pretty(config_to_json(config));
}

}  // namespace veilmark
