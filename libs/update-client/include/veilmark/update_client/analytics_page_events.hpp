// The usage events the settings page may report: the names it is allowed
// to use and the filter its properties go through before they are queued.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "veilmark/common/json.hpp"

namespace veilmark::update_client {

class RelvioClient;

// One of the eight event names the page may track (exact comparison).
[[nodiscard]] bool is_page_event_name(std::string_view name);

// Of an object's members, in the byte order of their names: booleans and
// numbers as they are, strings cut to their first 64 characters; null,
// arrays and objects dropped. Of a name given twice the later value counts.
json::Value sanitize_props(const json::Value& object);

// The page's properties as queued: the filtered object, or none when
// `props` is not an object or nothing of it is left.
std::optional<json::Value> page_event_properties(const std::optional<json::Value>& props);

// Tracks a page event on the client; names outside the list are ignored.
void track_page_event(RelvioClient& client, std::string_view event, const std::optional<json::Value>& props);

}  // namespace veilmark::update_client
