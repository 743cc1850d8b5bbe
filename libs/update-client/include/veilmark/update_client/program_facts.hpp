// What the program tells the update service about itself with every
// feedback and log upload.
#pragma once

#include <string>

#include "veilmark/common/json.hpp"

namespace veilmark::update_client {

// {"app_version": "3.2.0", "os": <os>}, members in this order. `os` is the
// operating system's version line (os_version_text).
json::Value program_facts(std::string os);

}  // namespace veilmark::update_client
