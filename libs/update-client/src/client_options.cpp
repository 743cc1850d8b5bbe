/*
 * Maps Platform values to the words the service uses, and edits HTTP header lists by matching
 * names without regard to ASCII case.
 */
#include "veilmark/update_client/client_options.hpp"

#include <algorithm>
#include <utility>

namespace veilmark::update_client {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_header_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::string_view platform_word(Platform platform) {
    switch (platform) {
        case Platform::Windows: return "windows";
        case Platform::Linux: return "linux";
        case Platform::Macos: return "macos";
        case Platform::Ios: return "ios";
        case Platform::Android: return "android";
        case Platform::Web: return "web";
        case Platform::Others: return "others";
    }
    // Fallback for values outside the listed enumerators.
    return "others";
}

const HttpHeader* find_header(const HttpHeaders& headers, std::string_view name) {
    for (const HttpHeader& header : headers) {
        // Returns the first match, or nullptr when there is none.
        if (same_header_name(header.name, name)) return &header;
    }
    return nullptr;
}

void set_header(HttpHeaders& headers, std::string name, std::string value) {
    // Removes every matching name first so exactly one header with this name remains, at the end.
    // For example, an existing "content-type" is replaced by the new "Content-Type".
    std::erase_if(headers, [&](const HttpHeader& header) { return same_header_name(header.name, name); });
    headers.push_back({std::move(name), std::move(value)});
}

}  // namespace veilmark::update_client
