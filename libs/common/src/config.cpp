#include "veilmark/common/config.hpp"

namespace veilmark {

MouseSetting MouseSetting::section_default() {
    MouseSetting mouse;
    mouse.middle.enabled = true;
    mouse.middle.clicks = 2;
    return mouse;
}

Setting Setting::section_default() {
    Setting setting;
    setting.click_to_hide = false;
    setting.tray_clicks.left = "toggle";
    setting.power_scope = "self";
    setting.efficiency_scope = "self";
    setting.mouse = MouseSetting::section_default();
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

Config Config::section_default() {
    Config config;
    config.whitelist = default_whitelist();
    return config;
}

}  // namespace veilmark
