// The key_labels command: for the keys whose labels depend on the keyboard
// layout, the label the current layout gives each (left out where it has
// none or where it equals the key's own name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "veilmark/common/json.hpp"

namespace veilmark::config {

// The current layout's name for a virtual key, or none. Windows: the key's
// scan code through GetKeyNameTextW.
std::optional<std::string> layout_key_name(std::uint16_t vk);

// {name: label} over layout_label_keys().
json::Value key_labels(const std::function<std::optional<std::string>(std::uint16_t)>& layout_name);

}  // namespace veilmark::config
