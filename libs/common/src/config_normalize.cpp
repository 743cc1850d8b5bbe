// The lenient conversion of a configuration value: duplicate keys and nulls
// resolved, the model read, legacy keys carried into their new places and
// every word and range brought back into its allowed set.
#include <algorithm>
#include <array>

#include "veilmark/common/config_json.hpp"
#include "veilmark/common/config_load.hpp"
#include "veilmark/common/config_words.hpp"
#include "veilmark/common/language.hpp"

namespace veilmark {
namespace {

// Linear search of a fixed word list. The comparison is exact and case-sensitive, so a caller that
// wants lenient matching must trim and lower-case the word first.
template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Legacy hide_binding entries become window rules only when no window rules exist yet; if both are
// present, the old list is dropped without merging. Either way hide_binding ends empty, so a
// second pass changes nothing more.
void migrate_hide_binding(Config& config) {
    if (config.window_rules.empty()) {
        for (const WindowInfo& info : config.hide_binding) {
            WindowRule rule;
            rule.title = info.title;
            rule.hwnd = info.hwnd;
            rule.process = info.process;
            rule.PID = info.PID;
            rule.path = info.path;
            // Each migrated rule matches literally: it has no regex and includes neither untitled
            // nor background windows.
            rule.regex.reset();
            rule.include_untitled = false;
            rule.include_background = false;
            config.window_rules.push_back(std::move(rule));
        }
    }
    config.hide_binding.clear();
}

void merge_intercepts_into_hooks(Hotkey& hotkey) {
    // Each legacy intercept flag is ORed into its hook counterpart, so a hook ends up set if
    // either flag was set.
    hotkey.hide_hook = hotkey.hide_hook || hotkey.hide_intercept;
    hotkey.close_hook = hotkey.close_hook || hotkey.close_intercept;
    hotkey.hide_only_hook = hotkey.hide_only_hook || hotkey.hide_only_intercept;
    hotkey.show_only_hook = hotkey.show_only_hook || hotkey.show_only_intercept;
    hotkey.hide_foreground_hook = hotkey.hide_foreground_hook || hotkey.hide_foreground_intercept;
}

void migrate_legacy_mouse_flags(Setting& setting) {
    // The old per-button flags are copied only when the new mouse settings enable no button at
    // all, so an explicit new setting wins. For example, with middle.enabled already true, side1
    // stays as it is even if side_button1_hide was set.
    if (!any_mouse_button_enabled(setting.mouse)) {
        setting.mouse.middle.enabled = setting.middle_button_hide;
        setting.mouse.side1.enabled = setting.side_button1_hide;
        setting.mouse.side2.enabled = setting.side_button2_hide;
    }
    // Cleared unconditionally, so a later pass finds nothing left to copy.
    setting.middle_button_hide = false;
    setting.side_button1_hide = false;
    setting.side_button2_hide = false;
}

// The empty check looks at the value as read, before any trimming: a scope
// of blanks is not empty here and becomes "self" in the next step.
void migrate_whole_tree_flag(Setting& setting) {
    if (setting.power_scope.empty()) setting.power_scope = setting.freeze_whole_tree ? "tree" : "self";
    setting.freeze_whole_tree = false;
}

// Trims and lower-cases before matching, so " Menu " becomes "menu". Any word outside the four,
// including an empty one, falls back to "none".
std::string normalize_tray_action(std::string_view action) {
    static constexpr std::array<std::string_view, 4> kActions{"none", "toggle", "menu", "settings"};
    std::string word = ascii_lower(trim_white_space(action));
    return one_of(word, kActions) ? word : std::string("none");
}

void normalize_tray_clicks(Setting& setting) {
    TrayClicks& clicks = setting.tray_clicks;
    // Only an empty left action is filled from the old click_to_hide flag (true gives "toggle").
    // The flag is then cleared whatever the left action held.
    if (clicks.left.empty()) clicks.left = setting.click_to_hide ? "toggle" : "none";
    setting.click_to_hide = false;
    clicks.left = normalize_tray_action(clicks.left);
    clicks.double_ = normalize_tray_action(clicks.double_);
    clicks.right = normalize_tray_action(clicks.right);
}

void normalize_badge(std::string& badge) {
    static constexpr std::array<std::string_view, 6> kStates{"hidden",    "auto_hide", "hide_current",
                                                             "freeze",    "elevated",  "monitor_paused"};
    // A badge state is matched as written, without trimming or case folding. An unknown state
    // empties the badge rather than picking a default, and an empty badge stays empty.
    if (!badge.empty() && !one_of(std::string_view(badge), kStates)) badge.clear();
}

void normalize_mouse(MouseSetting& mouse) {
    for (MouseButton* button : {&mouse.left, &mouse.middle, &mouse.right, &mouse.side1, &mouse.side2}) {
        // Click counts are kept within 1 to 3: 0 becomes 1 and 5 becomes 3.
        if (button->clicks == 0) button->clicks = 1;
        if (button->clicks > 3) button->clicks = 3;
    }
    // The multi-click window is clamped to 150..1000 ms, so 80 becomes 150 and 2000 becomes 1000.
    mouse.multi_click_ms = std::clamp<std::uint32_t>(mouse.multi_click_ms, 150, 1000);
}

std::string normalize_language(std::string_view language) {
    // "auto" in any case and with surrounding white space maps to the default language. Otherwise
    // the untrimmed text goes to parse_language_tag, and a successful result is replaced by its
    // language code.
    if (ascii_lower(trim_white_space(language)) == "auto") return std::string(kDefaultLanguage);
    if (auto parsed = parse_language_tag(language)) return std::string(language_code(*parsed));
    return std::string(kDefaultLanguage);
}

}  // namespace

// The steps run in a fixed order. The tree flag must fill power_scope before the scopes are
// normalized, and click_to_hide must fill the left action before the tray clicks are normalized.
// history and frozen_pids are emptied on every call, and a missing whitelist gets the default.
void migrate_and_normalize(Config& config) {
    Setting& setting = config.setting;
    migrate_hide_binding(config);
    config.history.clear();
    config.frozen_pids.clear();
    if (!config.whitelist) config.whitelist = default_whitelist();
    merge_intercepts_into_hooks(config.hotkey);
    migrate_legacy_mouse_flags(setting);
    migrate_whole_tree_flag(setting);
    setting.power_scope = normalize_scope(setting.power_scope);
    setting.efficiency_scope = normalize_scope(setting.efficiency_scope);
    normalize_tray_clicks(setting);
    normalize_badge(setting.tray_badges.red);
    normalize_badge(setting.tray_badges.green);
    normalize_badge(setting.tray_badges.yellow);
    normalize_badge(setting.tray_badges.blue);
    normalize_mouse(setting.mouse);
    setting.language = normalize_language(setting.language);
    setting.log_level = normalize_log_level(setting.log_level);
}

std::expected<Config, ConfigError> load_config_lenient(json::Value value) {
    // Before deserializing, repeated keys are reduced to their last occurrence and nulls are
    // removed. This way a key written twice does not reach the record reader's duplicate-field
    // check.
    json::keep_last_duplicates(value);
    json::strip_nulls(value);
    auto config = deserialize_config(value);
    // A deserialize failure is wrapped as a JSON config error, so normalization runs only on a
    // Config that was read successfully.
    if (!config) return std::unexpected(ConfigError::json(std::move(config.error())));
    migrate_and_normalize(*config);
    return std::move(*config);
}

std::expected<Config, ConfigError> parse_config_value(std::string_view text) {
    // Syntax errors are returned as JSON config errors before any lenient handling takes place.
    auto value = json::parse(text);
    if (!value) return std::unexpected(ConfigError::json(std::move(value.error())));
    return load_config_lenient(std::move(*value));
}

}  // namespace veilmark
