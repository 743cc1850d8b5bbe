// The JSON form of the configuration: readers for every section (object or
// positional array form) and the writer of the whole config.json text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "veilmark/common/config.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark {

// Field helpers for the fields that also accept null.
std::string untitled_title();
std::expected<std::string, json::Error> title_or_untitled(const json::Value& value);
std::expected<std::string, json::Error> text_or_empty(const json::Value& value);
std::expected<std::uint32_t, json::Error> pid_or_zero(const json::Value& value);
std::expected<std::int64_t, json::Error> hwnd_or_zero(const json::Value& value);

std::expected<Hotkey, json::Error> deserialize_hotkey(const json::Value& value);
std::expected<Setting, json::Error> deserialize_setting(const json::Value& value);
std::expected<TrayClicks, json::Error> deserialize_tray_clicks(const json::Value& value);
std::expected<TrayBadges, json::Error> deserialize_tray_badges(const json::Value& value);
std::expected<MouseSetting, json::Error> deserialize_mouse_setting(const json::Value& value);
std::expected<MouseButton, json::Error> deserialize_mouse_button(const json::Value& value);
std::expected<Notifications, json::Error> deserialize_notifications(const json::Value& value);
std::expected<Relvio, json::Error> deserialize_relvio_settings(const json::Value& value);
std::expected<WindowRule, json::Error> deserialize_window_rule(const json::Value& value);
std::expected<ProcessRule, json::Error> deserialize_process_rule(const json::Value& value);
std::expected<WhitelistRule, json::Error> deserialize_whitelist_rule(const json::Value& value);
std::expected<WindowInfo, json::Error> deserialize_window_info(const json::Value& value);
// The whole configuration, as read from a value (no null stripping, no
// migration or normalisation: those belong to the loader).
std::expected<Config, json::Error> deserialize_config(const json::Value& value);

// The JSON value of each record, keys in their fixed order, with the
// omissions and nulls of the written form.
json::Value mouse_button_to_json(const MouseButton& button);
json::Value window_rule_to_json(const WindowRule& rule);
json::Value process_rule_to_json(const ProcessRule& rule);
json::Value whitelist_rule_to_json(const WhitelistRule& rule);
json::Value window_info_to_json(const WindowInfo& info);
json::Value config_to_json(const Config& config);

// The complete text of config.json in its pretty form (no final line feed).
// `version` is written as found; stamping is the saver's job.
std::expected<std::string, json::Error> serialize_config(const Config& config);

}  // namespace veilmark
