// The XML of one toast: a generic binding with the title and body lines.
#pragma once

#include <string>
#include <string_view>

namespace veilmark {

// "&", "<", ">", the double quote and the apostrophe as XML entities; every
// other character copied.
std::string xml_escape(std::string_view text);

// <toast><visual><binding template="ToastGeneric"><text>{title}</text>
// <text>{body}</text></binding></visual></toast>, both texts escaped.
std::string toast_xml(std::string_view title, std::string_view body);

}  // namespace veilmark
