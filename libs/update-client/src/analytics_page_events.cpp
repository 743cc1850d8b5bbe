/*
 * Filters settings-page events before track_event. Only the eight names in kPageEvents pass.
 * Properties keep booleans, numbers, and strings cut to 64 characters.
 */
#include "veilmark/update_client/analytics_page_events.hpp"

#include <array>
#include <map>

#include "veilmark/update_client/analytics_ops.hpp"

namespace veilmark::update_client {
namespace {

constexpr std::array<std::string_view, 8> kPageEvents = {
    "features",     "setting_changed", "core_action",  "restore_tool_action",
    "update_checked", "update_download", "error_report", "analytics_consent",
};

constexpr std::size_t kMaxPropertyCharacters = 64;

// The first `limit` characters of a UTF-8 text (a character of several
// bytes counts once).
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Example: "héllo" with limit 2 cuts before the lead byte of the third character, giving
        // "hé" with both bytes of é kept whole.
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (characters == limit) return text.substr(0, i);
        ++characters;
    }
    return text;
}

}  // namespace

bool is_page_event_name(std::string_view name) {
    for (std::string_view known : kPageEvents) {
        if (known == name) return true;
    }
    return false;
}

json::Value sanitize_props(const json::Value& object) {
    // A sorted map, so the result's keys come out in byte order whatever the input order. For a
    // repeated key the last occurrence decides, and a dropped kind erases an earlier kept value.
    std::map<std::string, json::Value> kept;
    // A value that is not an object yields an empty object.
    if (object.is_object()) {
        for (const json::Member& member : object.as_object()) {
            switch (member.value.kind()) {
                case json::Kind::Bool:
                case json::Kind::Number: kept.insert_or_assign(member.key, member.value); break;
                case json::Kind::String:
                    kept.insert_or_assign(member.key,
                                          json::Value(first_characters(member.value.as_string(), kMaxPropertyCharacters)));
                    break;
                default: kept.erase(member.key); break;
            }
        }
    }
    json::Value result = json::make_object();
    for (auto& [key, value] : kept) result.add(key, std::move(value));
    return result;
}

std::optional<json::Value> page_event_properties(const std::optional<json::Value>& props) {
    if (!props || !props->is_object()) return std::nullopt;
    json::Value filtered = sanitize_props(*props);
    // Properties that filter down to nothing are passed on as none rather than as an empty object.
    if (filtered.as_object().empty()) return std::nullopt;
    return filtered;
}

void track_page_event(RelvioClient& client, std::string_view event, const std::optional<json::Value>& props) {
    // Unknown event names are dropped without any error.
    if (!is_page_event_name(event)) return;
    track_event(client, std::string(event), page_event_properties(props));
}

}  // namespace veilmark::update_client
