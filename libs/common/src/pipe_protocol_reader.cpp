// The document is read once by the JSON reader, which finds every syntax
// error and where it is. Only the outermost object (or array) is then walked
// again, within the part the reader accepted, to see whether a tag member was
// complete before that point: a bad tag there is the first problem met and
// wins over a later syntax error. Each member value is measured by the JSON
// reader itself, so the walk never has to understand more than the outer
// braces, keys, colons and commas.
#include "pipe_protocol_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "veilmark/common/json_decode.hpp"

namespace veilmark::pipe_detail {
namespace {

constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kExpectIdentifier = "variant identifier";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte offset a reader position stands for: the start of its line plus
// its column (the reader counts columns up to and including the character it
// stopped at).
std::size_t offset_of(std::string_view text, const json::Position& position) {
    std::size_t line = 1;
    std::size_t i = 0;
    while (line < position.line && i < text.size()) {
        if (text[i] == '\n') ++line;
        ++i;
    }
    return std::min(text.size(), i + position.column);
}

json::Error positioned(json::Error error, std::string_view text, std::size_t offset) {
    error.position = json::position_of(text, offset);
    return error;
}

// A value read from the middle of the text; `end` is just past it.
struct Piece {
    json::Value value;
    std::size_t end = 0;
};

class TagScan {
public:
    TagScan(std::string_view text, std::size_t limit, const TaggedEnum& type)
        : text_(text), limit_(limit), type_(type) {}

    struct Outcome {
        std::optional<std::size_t> variant;
        // Offset of the closing bracket of the message, when the walk reached it.
        std::optional<std::size_t> close;
    };

    // Walks the message that starts at `start` (its first non-blank byte).
    std::expected<Outcome, json::Error> run(std::size_t start) {
        if (text_[start] == '{') return object_form(start);
        return array_form(start);
    }

private:
    struct Tag {
        std::size_t variant = 0;
        std::size_t end = 0;
    };

    std::string_view text_;
    std::size_t limit_;  // bytes the reader accepted (or the whole document)
    const TaggedEnum& type_;

    std::size_t skip_space(std::size_t i) const {
        while (i < limit_ && is_json_space(text_[i])) ++i;
        return i;
    }

    // The value starting at `from`, when it is complete before the limit.
    std::optional<Piece> read_piece(std::size_t from) const {
        const std::string_view part = text_.substr(from, limit_ - from);
        std::size_t length = part.size();
        auto whole = json::parse(part);
        if (!whole) {
            if (whole.error().message != kTrailingCharacters || !whole.error().position) return std::nullopt;
            length = offset_of(part, *whole.error().position) - 1;
            whole = json::parse(part.substr(0, length));
            if (!whole) return std::nullopt;
        }
        while (length > 0 && is_json_space(part[length - 1])) --length;
        return Piece{std::move(*whole), from + length};
    }

    // Judges the tag value at `i`: an error, the variant, or nothing when the
    // value is not complete before the limit.
    std::expected<std::optional<Tag>, json::Error> judge_tag(std::size_t i) const {
        if (text_[i] == '[') {
            return std::unexpected(positioned(json::invalid_type(json::make_array(), kExpectIdentifier), text_, i + 1));
        }
        if (text_[i] == '{') {
            return std::unexpected(positioned(json::invalid_type(json::make_object(), kExpectIdentifier), text_, i + 1));
        }
        auto piece = read_piece(i);
        if (!piece) return std::optional<Tag>{};
        if (!piece->value.is_string()) {
            return std::unexpected(positioned(json::invalid_type(piece->value, kExpectIdentifier), text_, piece->end));
        }
        const std::string& name = piece->value.as_string();
        const auto found = std::find(type_.variants.begin(), type_.variants.end(), name);
        if (found == type_.variants.end()) {
            return std::unexpected(positioned(json::unknown_variant(name, type_.variants), text_, piece->end));
        }
        return Tag{static_cast<std::size_t>(found - type_.variants.begin()), piece->end};
    }

    std::expected<Outcome, json::Error> object_form(std::size_t i) {
        Outcome outcome;
        bool first = true;
        ++i;
        for (;;) {
            i = skip_space(i);
            if (i >= limit_) return outcome;
            if (text_[i] == '}') {
                outcome.close = i;
                return outcome;
            }
            if (!first) {
                if (text_[i] != ',') return outcome;
                i = skip_space(i + 1);
                if (i >= limit_) return outcome;
            }
            first = false;
            if (text_[i] != '"') return outcome;
            auto key = read_piece(i);
            if (!key || !key->value.is_string()) return outcome;
            const bool is_tag = key->value.as_string() == type_.tag_key;
            if (is_tag && outcome.variant) {
                return std::unexpected(positioned(json::duplicate_field(type_.tag_key), text_, key->end));
            }
            i = skip_space(key->end);
            if (i >= limit_ || text_[i] != ':') return outcome;
            i = skip_space(i + 1);
            if (i >= limit_) return outcome;
            if (is_tag) {
                auto tag = judge_tag(i);
                if (!tag) return std::unexpected(std::move(tag.error()));
                if (!*tag) return outcome;
                outcome.variant = (*tag)->variant;
                i = (*tag)->end;
            } else {
                auto value = read_piece(i);
                if (!value) return outcome;
                i = value->end;
            }
        }
    }

    std::expected<Outcome, json::Error> array_form(std::size_t i) {
        Outcome outcome;
        i = skip_space(i + 1);
        if (i >= limit_) return outcome;
        if (text_[i] == ']') {
            outcome.close = i;
            return outcome;
        }
        auto tag = judge_tag(i);
        if (!tag) return std::unexpected(std::move(tag.error()));
        if (*tag) outcome.variant = (*tag)->variant;
        return outcome;
    }
};

std::size_t trim_end(std::string_view text, std::size_t end) {
    while (end > 0 && is_json_space(text[end - 1])) --end;
    return end;
}

}  // namespace

std::expected<TaggedMessage, json::Error> read_tagged(std::string_view text, const TaggedEnum& type) {
    json::Value document;
    std::size_t limit = text.size();
    std::optional<json::Error> syntax;
    std::optional<json::Error> trailing;
    if (auto whole = json::parse(text)) {
        document = std::move(*whole);
    } else if (whole.error().message == kTrailingCharacters && whole.error().position) {
        // The message itself is complete; what follows it is reported last.
        limit = offset_of(text, *whole.error().position) - 1;
        auto message = json::parse(text.substr(0, limit));
        if (!message) return std::unexpected(std::move(whole.error()));
        document = std::move(*message);
        trailing = std::move(whole.error());
    } else {
        syntax = std::move(whole.error());
        limit = syntax->position ? offset_of(text, *syntax->position) : 0;
    }

    std::size_t start = 0;
    while (start < limit && is_json_space(text[start])) ++start;
    const bool container = start < limit && (text[start] == '{' || text[start] == '[');
    if (!container) {
        if (syntax) return std::unexpected(std::move(*syntax));
        return std::unexpected(positioned(json::invalid_type(document, type.expected), text, trim_end(text, limit)));
    }

    auto outcome = TagScan(text, limit, type).run(start);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (syntax) return std::unexpected(std::move(*syntax));
    if (!outcome->variant) {
        const std::size_t at = outcome->close ? *outcome->close + 1 : trim_end(text, limit);
        return std::unexpected(positioned(json::missing_field(type.tag_key), text, at));
    }

    TaggedMessage message;
    message.variant = *outcome->variant;
    message.trailing = std::move(trailing);
    if (document.is_object()) {
        message.rest = json::make_object();
        for (json::Member& member : document.as_object()) {
            if (member.key != type.tag_key) message.rest.add(std::move(member.key), std::move(member.value));
        }
    } else {
        message.rest = json::make_array();
        json::Array& elements = document.as_array();
        for (std::size_t k = 1; k < elements.size(); ++k) message.rest.push(std::move(elements[k]));
    }
    return message;
}

std::expected<void, json::Error> read_fields(const json::Value& rest, std::span<const std::string_view> fields,
                                             std::string_view sequence_expected, const FieldReader& read_field) {
    if (rest.is_array()) {
        const json::Array& elements = rest.as_array();
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k >= elements.size()) return std::unexpected(json::invalid_length(elements.size(), sequence_expected));
            if (auto ok = read_field(k, elements[k]); !ok) return ok;
        }
        if (elements.size() > fields.size()) {
            const std::string expected = fields.size() == 1 ? std::string("1 element in sequence")
                                                            : std::to_string(fields.size()) + " elements in sequence";
            return std::unexpected(json::invalid_length(elements.size(), expected));
        }
        return {};
    }
    std::vector<bool> given(fields.size(), false);
    for (const json::Member& member : rest.as_object()) {
        const auto found = std::find(fields.begin(), fields.end(), member.key);
        if (found == fields.end()) continue;
        const auto k = static_cast<std::size_t>(found - fields.begin());
        if (given[k]) return std::unexpected(json::duplicate_field(fields[k]));
        given[k] = true;
        if (auto ok = read_field(k, member.value); !ok) return ok;
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (!given[k]) return std::unexpected(json::missing_field(fields[k]));
    }
    return {};
}

}  // namespace veilmark::pipe_detail
