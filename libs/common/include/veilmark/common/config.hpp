// The configuration shared by both programs (the content of config.json).
//
// Every field has two defaults: the section default (the value in the
// default of the enclosing type, used when a whole section is missing and
// for a fresh configuration) and the key-missing value (used when the
// section is present but lacks the key). A default-constructed `Config` or
// `Setting` is the section default, so a `Config{}` written anywhere as a
// fallback is the fresh configuration, default whitelist included; their
// `key_missing()` gives the values the JSON reader starts from. The other
// records have one default each, which is also their key-missing value
// (`Setting` changes the tray left click and the middle button of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark {

inline constexpr std::string_view kDefaultConfigVersion = "v3.0.0.0";
inline constexpr std::string_view kDefaultLogLevel = "warn";
inline constexpr std::string_view kDefaultLanguage = "auto";
// Stands for an empty or unreadable window title everywhere.
inline constexpr std::string_view kUntitledTitle = "无标题窗口";

struct Hotkey {
    std::string hide_hotkey = "Ctrl+Q";
    std::string close_hotkey = "Win+Esc";
    std::string hide_only_hotkey;
    std::string show_only_hotkey;
    std::string hide_foreground_hotkey;
    bool hide_hook = false;
    bool close_hook = false;
    bool hide_only_hook = false;
    bool show_only_hook = false;
    bool hide_foreground_hook = false;
    bool hide_intercept = false;
    bool close_intercept = false;
    bool hide_only_intercept = false;
    bool show_only_intercept = false;
    bool hide_foreground_intercept = false;

    static Hotkey section_default() { return {}; }
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

struct TrayClicks {
    std::string left;
    std::string double_ = "settings";  // JSON key "double"
    std::string right = "menu";

    friend bool operator==(const TrayClicks&, const TrayClicks&) = default;
};

struct TrayBadges {
    std::string red = "hidden";
    std::string green = "auto_hide";
    std::string yellow = "hide_current";
    std::string blue = "freeze";

    friend bool operator==(const TrayBadges&, const TrayBadges&) = default;
};

struct MouseButton {
    bool enabled = false;
    std::uint8_t clicks = 1;
    std::string modifiers;

    friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// Default: every button off (also the key-missing values).
struct MouseSetting {
    MouseButton left;
    MouseButton middle;
    MouseButton right;
    MouseButton side1;
    MouseButton side2;
    std::uint32_t multi_click_ms = 350;
    bool allow_click_restore = true;

    // The mouse of the setting's section default: the middle button on with
    // two clicks, the others off.
    static MouseSetting section_default();
    friend bool operator==(const MouseSetting&, const MouseSetting&) = default;
};

struct Setting {
    bool mute_after_hide = true;
    bool send_before_hide = false;
    bool resume_media_after_show = false;
    bool minimize_before_hide = false;
    bool hide_current = true;
    bool click_to_hide = false;  // legacy, never written
    bool hide_icon_after_hide = false;
    bool hide_config_after_hide = true;
    bool tray_enabled = true;
    TrayClicks tray_clicks{"toggle", "settings", "menu"};
    TrayBadges tray_badges;
    bool tray_show_tooltip = true;
    bool freeze_after_hide = false;
    bool enhanced_freeze = false;
    std::string power_scope = "self";
    bool efficiency_after_hide = false;
    std::string efficiency_scope = "self";
    bool freeze_whole_tree = false;  // legacy, never written
    bool trim_memory_after_freeze = false;
    bool show_float_window = false;
    MouseSetting mouse = MouseSetting::section_default();
    bool middle_button_hide = false;  // legacy, never written
    bool side_button1_hide = false;   // legacy, never written
    bool side_button2_hide = false;   // legacy, never written
    bool auto_hide_enabled = false;
    std::uint32_t auto_hide_time = 5;
    bool top_left_hide = false;
    bool top_right_hide = false;
    bool bottom_left_hide = false;
    bool bottom_right_hide = false;
    bool allow_move_restore = false;
    bool corner_fast_only = true;
    std::uint32_t log_retention_days = 7;
    std::string log_level = std::string(kDefaultLogLevel);
    bool autostart_admin = false;
    std::string language = std::string(kDefaultLanguage);

    static Setting section_default() { return {}; }
    // As the default, but tray left click empty, both scopes empty, every
    // mouse button off and `click_to_hide` true.
    static Setting key_missing();
    friend bool operator==(const Setting&, const Setting&) = default;
};

struct Notifications {
    bool on_start = true;
    bool on_quit = true;
    bool on_autostart = true;
    bool on_hide = false;
    bool on_show = false;
    bool on_recovery_mismatch = true;

    friend bool operator==(const Notifications&, const Notifications&) = default;
};

struct Relvio {
    bool include_preview = false;
    std::string seen_announcement_id;
    std::optional<bool> analytics;
    bool analytics_consent_sent = false;

    friend bool operator==(const Relvio&, const Relvio&) = default;
};

struct WindowRule {
    std::string title = std::string(kUntitledTitle);
    std::int64_t hwnd = 0;
    std::string process;
    std::uint32_t PID = 0;
    std::string path;
    std::optional<std::string> regex;
    bool include_untitled = false;
    bool include_background = false;

    friend bool operator==(const WindowRule&, const WindowRule&) = default;
};

struct ProcessRule {
    std::string process;
    std::string path;
    std::optional<std::string> regex;
    bool by_name = false;
    bool include_untitled = true;
    bool include_background = false;

    friend bool operator==(const ProcessRule&, const ProcessRule&) = default;
};

struct WhitelistRule {
    std::string process;
    std::string path;
    std::optional<std::string> regex;
    bool by_name = true;
    bool ignore_hide = false;
    bool ignore_freeze = false;
    bool ignore_mute = false;

    friend bool operator==(const WhitelistRule&, const WhitelistRule&) = default;
};

// One open window as both programs describe it.
struct WindowInfo {
    std::string title = std::string(kUntitledTitle);
    std::int64_t hwnd = 0;
    std::string process;
    std::uint32_t PID = 0;
    std::string path;
    bool visible = true;

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// Exactly one rule: explorer.exe, by name, never hidden nor frozen.
std::vector<WhitelistRule> default_whitelist();

struct Config {
    std::string version = std::string(kDefaultConfigVersion);
    std::string app_version;
    std::vector<std::int64_t> history;        // legacy, emptied by every load
    std::vector<std::uint32_t> frozen_pids;   // legacy, emptied by every load
    Hotkey hotkey;
    Setting setting;
    Notifications notifications;
    Relvio relvio;
    std::vector<WindowRule> window_rules;
    std::vector<ProcessRule> process_rules;
    std::optional<std::vector<WhitelistRule>> whitelist = default_whitelist();
    std::vector<WindowInfo> hide_binding;     // legacy, emptied by every load

    // The fresh configuration: every section at its section default and the
    // default whitelist present.
    static Config section_default() { return {}; }
    // As the default, but the whitelist absent (the loader puts the default
    // whitelist in its place).
    static Config key_missing();
    friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace veilmark
