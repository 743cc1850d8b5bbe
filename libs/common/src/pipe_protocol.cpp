/*
 * Encodes the pipe Command and Response messages as compact JSON objects whose tag field, cmd or
 * type, holds the variant's wire name, followed by that variant's own fields. Decoding runs
 * read_tagged on the text to get a variant index and the remaining value. It then builds the
 * default alternative for that index and fills its fields through read_fields or read_bools.
 * Finally, finish reports a field error first and otherwise any trailing-text error.
 */
#include "veilmark/common/pipe_protocol.hpp"

#include <utility>

#include "pipe_protocol_reader.hpp"
#include "veilmark/common/json_decode.hpp"

namespace veilmark {
namespace {

using pipe_detail::read_fields;
using pipe_detail::read_tagged;
using pipe_detail::TaggedEnum;

// Expands to one comparison per alternative, and only the one equal to index emplaces. An index
// past the end leaves out holding the variant's default, which is its first alternative. Every
// alternative must be default-constructible.
template <typename Variant, std::size_t... I>
Variant default_alternative(std::size_t index, std::index_sequence<I...>) {
    Variant out;
    ((index == I ? (out.template emplace<I>(), 0) : 0), ...);
    return out;
}

template <typename Variant>
Variant default_alternative(std::size_t index) {
    return default_alternative<Variant>(index, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// Writes each window handle as a JSON integer, keeping list order.
json::Value handles_to_json(const std::vector<std::int64_t>& hwnds) {
    return json::make_array_of(hwnds, [](std::int64_t h) { return json::Value(h); });
}

std::expected<std::vector<std::int64_t>, json::Error> read_handles(const json::Value& value) {
    return json::read_list<std::int64_t>(value, json::read_i64);
}

// Reads a variant's fields and finishes with the text after the message.
template <typename Message>
std::expected<Message, json::Error> finish(Message message, std::expected<void, json::Error> fields,
                                           const pipe_detail::TaggedMessage& tagged) {
    // A failed field read wins over trailing text, so only one error is returned.
    if (!fields) return std::unexpected(std::move(fields.error()));
    if (tagged.trailing) return std::unexpected(*tagged.trailing);
    return message;
}

constexpr std::array<std::string_view, 2> kAutostartFields = {"enabled", "admin"};
constexpr std::array<std::string_view, 1> kEnabledField = {"enabled"};
constexpr std::array<std::string_view, 1> kHandlesField = {"hwnds"};
constexpr std::array<std::string_view, 1> kHiddenField = {"hidden"};
constexpr std::array<std::string_view, 1> kElevatedField = {"elevated"};
constexpr std::array<std::string_view, 4> kStatusFields = {"hidden", "elevated", "monitoring", "auto_hide_enabled"};
constexpr std::array<std::string_view, 1> kMessageField = {"message"};

// names[k] and targets[k] are paired by position, so both spans must have the same length and
// order. The callback writes the value read for name k into *targets[k].
std::expected<void, json::Error> read_bools(const json::Value& rest, std::span<const std::string_view> names,
                                            std::string_view sequence_expected, std::span<bool* const> targets) {
    return read_fields(rest, names, sequence_expected, [&](std::size_t k, const json::Value& v) {
        return json::read_into(*targets[k], v, json::read_bool);
    });
}

}  // namespace

// deserialize passes this list to read_tagged and uses the index it returns as the alternative
// index. Keeping this list in the order of Command's alternatives is what ties each wire name to
// its alternative.
const std::array<std::string_view, 14>& CommandKinds::wire_names() {
    static constexpr std::array<std::string_view, 14> names = {
        "reload_config", "get_state",       "get_elevation", "get_status",    "hide",
        "show",          "toggle",          "set_autostart", "set_hotkeys",   "release_windows",
        "adopt_windows", "open_settings",   "reset_power_stats", "quit",
    };
    return names;
}

template <>
std::string Command::serialize() const {
    json::Value object = json::make_object();
    // Field-less variants such as hide produce only the tag, {"cmd":"hide"}. SetAutostart with
    // enabled true and admin false gives {"cmd":"set_autostart","enabled":true,"admin":false}.
    object.add("cmd", wire_name());
    if (const auto* c = get_if<SetAutostart>()) {
        object.add("enabled", c->enabled);
        object.add("admin", c->admin);
    } else if (const auto* c = get_if<SetHotkeys>()) {
        object.add("enabled", c->enabled);
    } else if (const auto* c = get_if<ReleaseWindows>()) {
        object.add("hwnds", handles_to_json(c->hwnds));
    } else if (const auto* c = get_if<AdoptWindows>()) {
        object.add("hwnds", handles_to_json(c->hwnds));
    }
    return json::write_compact(object);
}

template <>
std::expected<Command, json::Error> Command::deserialize(std::string_view text) {
    // Built once on the first call and reused by later calls.
    static const TaggedEnum type{"cmd", "internally tagged enum Command", wire_names()};
    auto tagged = read_tagged(text, type);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    const json::Value& rest = tagged->rest;

    // Starts from a default-constructed alternative, whose members are then overwritten by the
    // field reads below.
    Command command(default_alternative<Variant>(tagged->variant));
    // fields starts as a success, so variants without fields go straight to the trailing-text
    // check in finish.
    std::expected<void, json::Error> fields;
    if (auto* c = std::get_if<SetAutostart>(&command.value_)) {
        bool* targets[] = {&c->enabled, &c->admin};
        // The reads go straight into the members of the alternative held inside command, through
        // the pointers in targets.
        fields = read_bools(rest, kAutostartFields, "struct variant Command::SetAutostart with 2 elements", targets);
    } else if (auto* c = std::get_if<SetHotkeys>(&command.value_)) {
        bool* targets[] = {&c->enabled};
        fields = read_bools(rest, kEnabledField, "struct variant Command::SetHotkeys with 1 element", targets);
    } else if (auto* c = std::get_if<ReleaseWindows>(&command.value_)) {
        fields = read_fields(rest, kHandlesField, "struct variant Command::ReleaseWindows with 1 element",
                             [&](std::size_t, const json::Value& v) { return json::read_into(c->hwnds, v, read_handles); });
    } else if (auto* c = std::get_if<AdoptWindows>(&command.value_)) {
        fields = read_fields(rest, kHandlesField, "struct variant Command::AdoptWindows with 1 element",
                             [&](std::size_t, const json::Value& v) { return json::read_into(c->hwnds, v, read_handles); });
    }
    // Variants without fields ignore whatever else the message holds.
    return finish(std::move(command), std::move(fields), *tagged);
}

// As with the command list, deserialize relies on this order matching the order of Response's
// alternatives.
const std::array<std::string_view, 5>& ResponseKinds::wire_names() {
    static constexpr std::array<std::string_view, 5> names = {"ok", "state", "elevated", "status", "error"};
    return names;
}

template <>
std::string Response::serialize() const {
    json::Value object = json::make_object();
    object.add("type", wire_name());
    // A Status response writes its four flags in the same order as kStatusFields, for example
    // {"type":"status","hidden":true,"elevated":false,"monitoring":true,"auto_hide_enabled":true}.
    if (const auto* r = get_if<State>()) {
        object.add("hidden", r->hidden);
    } else if (const auto* r = get_if<Elevated>()) {
        object.add("elevated", r->elevated);
    } else if (const auto* r = get_if<Status>()) {
        object.add("hidden", r->hidden);
        object.add("elevated", r->elevated);
        object.add("monitoring", r->monitoring);
        object.add("auto_hide_enabled", r->auto_hide_enabled);
    } else if (const auto* r = get_if<Error>()) {
        object.add("message", r->message);
    }
    return json::write_compact(object);
}

template <>
std::expected<Response, json::Error> Response::deserialize(std::string_view text) {
    static const TaggedEnum type{"type", "internally tagged enum Response", wire_names()};
    auto tagged = read_tagged(text, type);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    const json::Value& rest = tagged->rest;

    Response response(default_alternative<Variant>(tagged->variant));
    std::expected<void, json::Error> fields;
    if (auto* r = std::get_if<State>(&response.value_)) {
        bool* targets[] = {&r->hidden};
        fields = read_bools(rest, kHiddenField, "struct variant Response::State with 1 element", targets);
    } else if (auto* r = std::get_if<Elevated>(&response.value_)) {
        bool* targets[] = {&r->elevated};
        fields = read_bools(rest, kElevatedField, "struct variant Response::Elevated with 1 element", targets);
    } else if (auto* r = std::get_if<Status>(&response.value_)) {
        bool* targets[] = {&r->hidden, &r->elevated, &r->monitoring, &r->auto_hide_enabled};
        fields = read_bools(rest, kStatusFields, "struct variant Response::Status with 4 elements", targets);
    } else if (auto* r = std::get_if<Error>(&response.value_)) {
        // An error response carries its text as a JSON string read by read_string, while the other
        // responses carry only booleans.
        fields = read_fields(rest, kMessageField, "struct variant Response::Error with 1 element",
                             [&](std::size_t, const json::Value& v) { return json::read_into(r->message, v, json::read_string); });
    }
    // Errors take the same precedence as for commands: field failures first, then trailing text.
    return finish(std::move(response), std::move(fields), *tagged);
}

}  // namespace veilmark
