/*
 * Turns a json::Value tree into JSON text, either compact or pretty with two spaces per nesting
 * level. Both writers recurse through arrays and objects in stored order, writing duplicate keys
 * as they are, and hand leaves to append_scalar. Strings and keys go through append_quoted, which
 * also backs the public quote, and doubles go through format_float.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "veilmark/common/json.hpp"

namespace veilmark::json {
namespace {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void append_number(std::string& out, const Number& n) {
    switch (n.kind) {
    case Number::Kind::Unsigned: out += std::to_string(n.u); break;
    case Number::Kind::Negative: out += std::to_string(n.i); break;
    case Number::Kind::Float: out += format_float(n.f); break;
    }
}

void append_scalar(std::string& out, const Value& v) {
    switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Kind::Number: append_number(out, v.as_number()); break;
    case Kind::String: append_quoted(out, v.as_string()); break;
    // Arrays and objects write nothing here, because both writers handle them before falling
    // through.
    default: break;
    }
}

void append_compact(std::string& out, const Value& v) {
    if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& e : v.as_array()) {
            if (!first) out.push_back(',');
            first = false;
            append_compact(out, e);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : v.as_object()) {
            if (!first) out.push_back(',');
            first = false;
            append_quoted(out, m.key);
            out.push_back(':');
            append_compact(out, m.value);
        }
        out.push_back('}');
    } else {
        append_scalar(out, v);
    }
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void append_pretty(std::string& out, const Value& v, int level) {
    if (v.is_array()) {
        const Array& elements = v.as_array();
        // Empty containers stay on one line as [] or {}, with no inner line break.
        if (elements.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t k = 0; k < elements.size(); ++k) {
            indent(out, level + 1);
            append_pretty(out, elements[k], level + 1);
            // Every element but the last gets a comma, and the closing bracket is then indented at
            // the parent's level.
            out += k + 1 < elements.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out.push_back(']');
    } else if (v.is_object()) {
        const Object& members = v.as_object();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (std::size_t k = 0; k < members.size(); ++k) {
            indent(out, level + 1);
            append_quoted(out, members[k].key);
            out += ": ";
            append_pretty(out, members[k].value, level + 1);
            out += k + 1 < members.size() ? ",\n" : "\n";
        }
        indent(out, level);
        out.push_back('}');
    } else {
        append_scalar(out, v);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

// Shortest digits that read back exactly, laid out as 12340000000.0, 12.34,
// 0.001234, 1e30 or 1.234e33 depending on the magnitude.
std::string format_float(double value) {
    // Infinities and NaN have no JSON form and are written as null.
    if (!std::isfinite(value)) return "null";
    char buf[64];
    // Scientific form without a precision yields the shortest digits that read back as the same
    // double, such as 1.234e+01 for 12.34.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // from_chars rejects a leading '+', so it is skipped before the exponent digits are read.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // position of the decimal point
    // kk counts the digits before the point. 12340000000 gives digits 1234 and kk 11, so seven
    // zeros are padded before .0; 12.34 has kk 2 and falls to the next case, splitting into 12 and
    // 34.
    if (0 <= kk - length && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        out.push_back('e');
        out += std::to_string(kk - 1);
    } else {
        out.push_back(digits[0]);
        out.push_back('.');
        out += digits.substr(1);
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string write_compact(const Value& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

std::string write_pretty(const Value& value) {
    std::string out;
    append_pretty(out, value, 0);
    return out;
}

}  // namespace veilmark::json
