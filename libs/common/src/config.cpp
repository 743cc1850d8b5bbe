/*
 * Builds the starting values for sections and keys: a mouse section with the middle button on at
 * two clicks, key-missing forms of Setting and Config that clear or reset some fields, and a
 * one-rule whitelist.
 */
#include "veilmark/common/config.hpp"

namespace veilmark {

MouseSetting MouseSetting::section_default() {
    MouseSetting mouse;
    mouse.middle.enabled = true;
    mouse.middle.clicks = 2;
    return mouse;
}

Setting Setting::key_missing() {
    Setting setting;
    setting.click_to_hide = true;
    setting.tray_clicks.left.clear();
    setting.power_scope.clear();
    setting.efficiency_scope.clear();
    // Plain MouseSetting rather than section_default(), so the middle-button preset applies only
    // where that function is called.
    setting.mouse = MouseSetting{};
    return setting;
}

std::vector<WhitelistRule> default_whitelist() {
    WhitelistRule explorer;
    explorer.process = "explorer.exe";
    explorer.by_name = true;
    explorer.ignore_hide = true;
    explorer.ignore_freeze = true;
    explorer.ignore_mute = false;
    return {explorer};
}

Config Config::key_missing() {
    Config config;
    // No whitelist at all, which config_to_json writes as null.
    config.whitelist.reset();
    return config;
}

}  // namespace veilmark
