// Reading the configuration's sections from JSON values: object form by key,
// array form by position, missing fields at their key-missing values.
#include <array>

#include "veilmark/common/config_json.hpp"
#include "veilmark/common/json_decode.hpp"

namespace veilmark {

using json::Error;
using json::Value;

namespace {

using Status = std::expected<void, Error>;

// Each helper reads one value into an existing field with json::read_into and passes its status
// back, so a record reader can return it as its own.
Status text(std::string& field, const Value& v) { return json::read_into(field, v, json::read_string); }
Status flag(bool& field, const Value& v) { return json::read_into(field, v, json::read_bool); }
Status u8(std::uint8_t& field, const Value& v) { return json::read_into(field, v, json::read_u8); }
Status u32(std::uint32_t& field, const Value& v) { return json::read_into(field, v, json::read_u32); }

// Null counts as no value rather than a type error; any other value goes through read_string.
Status optional_text(std::optional<std::string>& field, const Value& v) {
    if (v.is_null()) {
        field.reset();
        return {};
    }
    return json::read_into(field, v, json::read_string);
}

// Starts from initial, so every key the record lacks keeps the value it has there;
// json::read_record calls field with each present key's position in keys, and when it reports an
// error that error is returned and the half-filled record is dropped.
template <typename T, std::size_t N, typename Field>
std::expected<T, Error> read_as(const Value& value, std::string_view record_name,
                                const std::array<std::string_view, N>& keys, T initial, Field&& field) {
    T out = std::move(initial);
    auto ok = json::read_record(value, record_name, keys,
                                [&](std::size_t index, const Value& v) { return field(out, index, v); });
    if (!ok) return std::unexpected(std::move(ok.error()));
    return out;
}

// Order matters: positions 0–4 are text fields and 5–14 flags, the split deserialize_hotkey uses;
// in array form a value's position picks its key from here.
constexpr std::array<std::string_view, 15> kHotkeyKeys = {
    "hide_hotkey",    "close_hotkey",    "hide_only_hotkey",    "show_only_hotkey",    "hide_foreground_hotkey",
    "hide_hook",      "close_hook",      "hide_only_hook",      "show_only_hook",      "hide_foreground_hook",
    "hide_intercept", "close_intercept", "hide_only_intercept", "show_only_intercept", "hide_foreground_intercept",
};

// Position i is case i in deserialize_setting, with the last entry (language) taken by default;
// inserting a key shifts every later case. click_to_hide, freeze_whole_tree, middle_button_hide,
// side_button1_hide and side_button2_hide are read here but setting_to_json does not write them.
constexpr std::array<std::string_view, 36> kSettingKeys = {
    "mute_after_hide",   "send_before_hide",      "resume_media_after_show",  "minimize_before_hide",
    "hide_current",      "click_to_hide",         "hide_icon_after_hide",     "hide_config_after_hide",
    "tray_enabled",      "tray_clicks",           "tray_badges",              "tray_show_tooltip",
    "freeze_after_hide", "enhanced_freeze",       "power_scope",              "efficiency_after_hide",
    "efficiency_scope",  "freeze_whole_tree",     "trim_memory_after_freeze", "show_float_window",
    "mouse",             "middle_button_hide",    "side_button1_hide",        "side_button2_hide",
    "auto_hide_enabled", "auto_hide_time",        "top_left_hide",            "top_right_hide",
    "bottom_left_hide",  "bottom_right_hide",     "allow_move_restore",       "corner_fast_only",
    "log_retention_days", "log_level",            "autostart_admin",          "language",
};

// Each index here is used directly as a subscript into a field-pointer table of the same length in
// its reader.
constexpr std::array<std::string_view, 3> kTrayClicksKeys = {"left", "double", "right"};
constexpr std::array<std::string_view, 4> kTrayBadgesKeys = {"red", "green", "yellow", "blue"};
constexpr std::array<std::string_view, 7> kMouseSettingKeys = {
    "left", "middle", "right", "side1", "side2", "multi_click_ms", "allow_click_restore"};
constexpr std::array<std::string_view, 3> kMouseButtonKeys = {"enabled", "clicks", "modifiers"};
constexpr std::array<std::string_view, 6> kNotificationsKeys = {
    "on_start", "on_quit", "on_autostart", "on_hide", "on_show", "on_recovery_mismatch"};
constexpr std::array<std::string_view, 4> kRelvioKeys = {
    "include_preview", "seen_announcement_id", "analytics", "analytics_consent_sent"};
// title, hwnd, process, PID and path accept null through the *_or_* readers below.
constexpr std::array<std::string_view, 8> kWindowRuleKeys = {
    "title", "hwnd", "process", "PID", "path", "regex", "include_untitled", "include_background"};
constexpr std::array<std::string_view, 6> kProcessRuleKeys = {
    "process", "path", "regex", "by_name", "include_untitled", "include_background"};
constexpr std::array<std::string_view, 7> kWhitelistRuleKeys = {
    "process", "path", "regex", "by_name", "ignore_hide", "ignore_freeze", "ignore_mute"};
constexpr std::array<std::string_view, 6> kWindowInfoKeys = {"title", "hwnd", "process", "PID", "path", "visible"};
// history, frozen_pids and hide_binding are written only when non-empty; whitelist may be null.
constexpr std::array<std::string_view, 12> kConfigKeys = {
    "version",       "app_version",  "history",       "frozen_pids",   "hotkey",    "setting",
    "notifications", "relvio",       "window_rules",  "process_rules", "whitelist", "hide_binding",
};

}  // namespace

// A fresh std::string copy of kUntitledTitle, used where a title is null.
std::string untitled_title() { return std::string(kUntitledTitle); }

// Null becomes the untitled placeholder; anything else must read as a string.
std::expected<std::string, Error> title_or_untitled(const Value& value) {
    if (value.is_null()) return untitled_title();
    return json::read_string(value);
}

// Null reads as the empty string, so a rule written with a null process or path loads as empty
// text.
std::expected<std::string, Error> text_or_empty(const Value& value) {
    if (value.is_null()) return std::string();
    return json::read_string(value);
}

// Null reads as PID 0; other values must fit read_u32.
std::expected<std::uint32_t, Error> pid_or_zero(const Value& value) {
    if (value.is_null()) return 0u;
    return json::read_u32(value);
}

// Null reads as handle 0; a handle is stored as a signed 64-bit number.
std::expected<std::int64_t, Error> hwnd_or_zero(const Value& value) {
    if (value.is_null()) return std::int64_t{0};
    return json::read_i64(value);
}

// The tables follow kHotkeyKeys: index 0–4 picks texts[i], 5–14 picks flags[i - 5]; for example
// index 7, "hide_only_hook", reads flags[2]. Missing keys keep Hotkey{} values.
std::expected<Hotkey, Error> deserialize_hotkey(const Value& value) {
    return read_as(value, "struct Hotkey", kHotkeyKeys, Hotkey{}, [](Hotkey& h, std::size_t i, const Value& v) -> Status {
        std::string* texts[] = {&h.hide_hotkey, &h.close_hotkey, &h.hide_only_hotkey, &h.show_only_hotkey,
                                &h.hide_foreground_hotkey};
        bool* flags[] = {&h.hide_hook,           &h.close_hook,         &h.hide_only_hook,
                         &h.show_only_hook,      &h.hide_foreground_hook, &h.hide_intercept,
                         &h.close_intercept,     &h.hide_only_intercept, &h.show_only_intercept,
                         &h.hide_foreground_intercept};
        if (i < 5) return text(*texts[i], v);
        return flag(*flags[i - 5], v);
    });
}

std::expected<TrayClicks, Error> deserialize_tray_clicks(const Value& value) {
    return read_as(value, "struct TrayClicks", kTrayClicksKeys, TrayClicks{},
                   [](TrayClicks& t, std::size_t i, const Value& v) -> Status {
                       // JSON key "double" maps to double_, since double is a C++ keyword.
                       std::string* fields[] = {&t.left, &t.double_, &t.right};
                       return text(*fields[i], v);
                   });
}

std::expected<TrayBadges, Error> deserialize_tray_badges(const Value& value) {
    return read_as(value, "struct TrayBadges", kTrayBadgesKeys, TrayBadges{},
                   [](TrayBadges& t, std::size_t i, const Value& v) -> Status {
                       std::string* fields[] = {&t.red, &t.green, &t.yellow, &t.blue};
                       return text(*fields[i], v);
                   });
}

// Index 2 and anything past it fall to modifiers, which is the last of the three keys.
std::expected<MouseButton, Error> deserialize_mouse_button(const Value& value) {
    return read_as(value, "struct MouseButton", kMouseButtonKeys, MouseButton{},
                   [](MouseButton& b, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return flag(b.enabled, v);
                       case 1: return u8(b.clicks, v);
                       default: return text(b.modifiers, v);
                       }
                   });
}

// Starts from MouseSetting{}, not section_default(), so a mouse object without "middle" leaves
// that button at what MouseSetting{} gives it.
std::expected<MouseSetting, Error> deserialize_mouse_setting(const Value& value) {
    return read_as(value, "struct MouseSetting", kMouseSettingKeys, MouseSetting{},
                   [](MouseSetting& m, std::size_t i, const Value& v) -> Status {
                       MouseButton* buttons[] = {&m.left, &m.middle, &m.right, &m.side1, &m.side2};
                       // Indices 0–4 each read a nested button record; deserialize_mouse_button
                       // starts from MouseButton{}, not from the button's current value.
                       if (i < 5) return json::read_into(*buttons[i], v, deserialize_mouse_button);
                       if (i == 5) return u32(m.multi_click_ms, v);
                       return flag(m.allow_click_restore, v);
                   });
}

// Starts from Setting::key_missing(), so an absent key takes its key-missing value; for example a
// file without click_to_hide loads it as true.
std::expected<Setting, Error> deserialize_setting(const Value& value) {
    return read_as(value, "struct Setting", kSettingKeys, Setting::key_missing(),
                   [](Setting& s, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return flag(s.mute_after_hide, v);
                       case 1: return flag(s.send_before_hide, v);
                       case 2: return flag(s.resume_media_after_show, v);
                       case 3: return flag(s.minimize_before_hide, v);
                       case 4: return flag(s.hide_current, v);
                       case 5: return flag(s.click_to_hide, v);
                       case 6: return flag(s.hide_icon_after_hide, v);
                       case 7: return flag(s.hide_config_after_hide, v);
                       case 8: return flag(s.tray_enabled, v);
                       // A present tray_clicks object is read from TrayClicks{}, so its missing
                       // keys get TrayClicks defaults rather than the cleared left set by
                       // key_missing.
                       case 9: return json::read_into(s.tray_clicks, v, deserialize_tray_clicks);
                       case 10: return json::read_into(s.tray_badges, v, deserialize_tray_badges);
                       case 11: return flag(s.tray_show_tooltip, v);
                       case 12: return flag(s.freeze_after_hide, v);
                       case 13: return flag(s.enhanced_freeze, v);
                       case 14: return text(s.power_scope, v);
                       case 15: return flag(s.efficiency_after_hide, v);
                       case 16: return text(s.efficiency_scope, v);
                       case 17: return flag(s.freeze_whole_tree, v);
                       case 18: return flag(s.trim_memory_after_freeze, v);
                       case 19: return flag(s.show_float_window, v);
                       // Likewise a present mouse object is rebuilt from MouseSetting{}, replacing
                       // the reset value from key_missing.
                       case 20: return json::read_into(s.mouse, v, deserialize_mouse_setting);
                       case 21: return flag(s.middle_button_hide, v);
                       case 22: return flag(s.side_button1_hide, v);
                       case 23: return flag(s.side_button2_hide, v);
                       case 24: return flag(s.auto_hide_enabled, v);
                       case 25: return u32(s.auto_hide_time, v);
                       case 26: return flag(s.top_left_hide, v);
                       case 27: return flag(s.top_right_hide, v);
                       case 28: return flag(s.bottom_left_hide, v);
                       case 29: return flag(s.bottom_right_hide, v);
                       case 30: return flag(s.allow_move_restore, v);
                       case 31: return flag(s.corner_fast_only, v);
                       case 32: return u32(s.log_retention_days, v);
                       case 33: return text(s.log_level, v);
                       case 34: return flag(s.autostart_admin, v);
                       // Index 35, language, the last of kSettingKeys.
                       default: return text(s.language, v);
                       }
                   });
}

std::expected<Notifications, Error> deserialize_notifications(const Value& value) {
    return read_as(value, "struct Notifications", kNotificationsKeys, Notifications{},
                   [](Notifications& n, std::size_t i, const Value& v) -> Status {
                       bool* fields[] = {&n.on_start, &n.on_quit, &n.on_autostart,
                                         &n.on_hide,  &n.on_show, &n.on_recovery_mismatch};
                       return flag(*fields[i], v);
                   });
}

// analytics is three-state: null unsets it, true or false sets it; relvio_to_json writes an unset
// value back as null.
std::expected<Relvio, Error> deserialize_relvio_settings(const Value& value) {
    return read_as(value, "struct Relvio", kRelvioKeys, Relvio{}, [](Relvio& r, std::size_t i, const Value& v) -> Status {
        switch (i) {
        case 0: return flag(r.include_preview, v);
        case 1: return text(r.seen_announcement_id, v);
        case 2:
            if (v.is_null()) {
                r.analytics.reset();
                return {};
            }
            return json::read_into(r.analytics, v, json::read_bool);
        default: return flag(r.analytics_consent_sent, v);
        }
    });
}

// Nullable fields go through the *_or_* readers: a null title becomes the untitled placeholder,
// null hwnd and PID become 0, null process and path become empty text, and a null regex is left
// unset.
std::expected<WindowRule, Error> deserialize_window_rule(const Value& value) {
    return read_as(value, "struct WindowRule", kWindowRuleKeys, WindowRule{},
                   [](WindowRule& r, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return json::read_into(r.title, v, title_or_untitled);
                       case 1: return json::read_into(r.hwnd, v, hwnd_or_zero);
                       case 2: return json::read_into(r.process, v, text_or_empty);
                       case 3: return json::read_into(r.PID, v, pid_or_zero);
                       case 4: return json::read_into(r.path, v, text_or_empty);
                       case 5: return optional_text(r.regex, v);
                       case 6: return flag(r.include_untitled, v);
                       default: return flag(r.include_background, v);
                       }
                   });
}

// Same null handling as window rules for process, path and regex; the three flags must be
// booleans.
std::expected<ProcessRule, Error> deserialize_process_rule(const Value& value) {
    return read_as(value, "struct ProcessRule", kProcessRuleKeys, ProcessRule{},
                   [](ProcessRule& r, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return json::read_into(r.process, v, text_or_empty);
                       case 1: return json::read_into(r.path, v, text_or_empty);
                       case 2: return optional_text(r.regex, v);
                       case 3: return flag(r.by_name, v);
                       case 4: return flag(r.include_untitled, v);
                       default: return flag(r.include_background, v);
                       }
                   });
}

// Field order follows kWhitelistRuleKeys; by_name and the three ignore flags must be booleans.
std::expected<WhitelistRule, Error> deserialize_whitelist_rule(const Value& value) {
    return read_as(value, "struct WhitelistRule", kWhitelistRuleKeys, WhitelistRule{},
                   [](WhitelistRule& r, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return json::read_into(r.process, v, text_or_empty);
                       case 1: return json::read_into(r.path, v, text_or_empty);
                       case 2: return optional_text(r.regex, v);
                       case 3: return flag(r.by_name, v);
                       case 4: return flag(r.ignore_hide, v);
                       case 5: return flag(r.ignore_freeze, v);
                       default: return flag(r.ignore_mute, v);
                       }
                   });
}

// Same title, hwnd, process, PID and path handling as deserialize_window_rule, plus the visible
// flag.
std::expected<WindowInfo, Error> deserialize_window_info(const Value& value) {
    return read_as(value, "struct WindowInfo", kWindowInfoKeys, WindowInfo{},
                   [](WindowInfo& w, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return json::read_into(w.title, v, title_or_untitled);
                       case 1: return json::read_into(w.hwnd, v, hwnd_or_zero);
                       case 2: return json::read_into(w.process, v, text_or_empty);
                       case 3: return json::read_into(w.PID, v, pid_or_zero);
                       case 4: return json::read_into(w.path, v, text_or_empty);
                       default: return flag(w.visible, v);
                       }
                   });
}

// Starts from Config::key_missing(), so a missing whitelist key stays unset, the same as an
// explicit null, while any array, even an empty one, gives a set list.
std::expected<Config, Error> deserialize_config(const Value& value) {
    return read_as(value, "struct Config", kConfigKeys, Config::key_missing(),
                   [](Config& c, std::size_t i, const Value& v) -> Status {
                       switch (i) {
                       case 0: return text(c.version, v);
                       case 1: return text(c.app_version, v);
                       // Lists are read element by element with the given reader for each item.
                       case 2: return json::read_list_into(c.history, v, json::read_i64);
                       case 3: return json::read_list_into(c.frozen_pids, v, json::read_u32);
                       case 4: return json::read_into(c.hotkey, v, deserialize_hotkey);
                       case 5: return json::read_into(c.setting, v, deserialize_setting);
                       case 6: return json::read_into(c.notifications, v, deserialize_notifications);
                       case 7: return json::read_into(c.relvio, v, deserialize_relvio_settings);
                       case 8: return json::read_list_into(c.window_rules, v, deserialize_window_rule);
                       case 9: return json::read_list_into(c.process_rules, v, deserialize_process_rule);
                       case 10:
                           if (v.is_null()) {
                               c.whitelist.reset();
                               return {};
                           }
                           // Engages an empty vector first so read_list_into has a list to fill;
                           // an existing key always replaces what key_missing left.
                           c.whitelist.emplace();
                           return json::read_list_into(*c.whitelist, v, deserialize_whitelist_rule);
                       // Index 11, hide_binding, holds WindowInfo records.
                       default: return json::read_list_into(c.hide_binding, v, deserialize_window_info);
                       }
                   });
}

}  // namespace veilmark
