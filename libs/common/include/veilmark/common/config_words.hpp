// The closed word sets of the configuration and how a free text is brought
// back into them. Shared by the loader and by everyone who reads a word from
// a configuration that may not have been loaded (logging, freezing).
#pragma once

#include <string>
#include <string_view>

#include "veilmark/common/config.hpp"

namespace veilmark {

// Trims white space at both ends and lower-cases ASCII letters; "self",
// "tree" and "image" are kept, anything else becomes "self".
std::string normalize_scope(std::string_view scope);

// Trims and lower-cases ASCII letters; "warning" reads as "warn"; "debug",
// "info", "warn" and "error" are kept, anything else becomes "warn".
std::string normalize_log_level(std::string_view level);

// True when at least one of the five buttons is enabled.
bool any_mouse_button_enabled(const MouseSetting& mouse);

// The helpers the words are compared with: white space trimmed at both ends
// (space, tab, line feed, carriage return, vertical tab, form feed and the
// other Unicode white space characters), and ASCII lower-casing.
std::string_view trim_white_space(std::string_view text);
std::string ascii_lower(std::string_view text);

}  // namespace veilmark
