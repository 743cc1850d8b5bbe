#include "veilmark/core/targets/regex_syntax.hpp"

#include <optional>

namespace veilmark {
namespace {

// One shorthand class: its members and the members of its complement, both
// written as the inside of a bracket class. The general categories split
// every assigned code point, so a complement is the list of the categories
// (and control characters) the set leaves out. Each list ends in a \p item,
// so a '-' written after the shorthand stays a literal '-' as it was.
struct Shorthand {
    std::string_view members;
    std::string_view complement;
};

constexpr Shorthand kWord{
    R"(\p{L}\p{M}\p{N}\p{Pc})",
    R"(\p{Pd}\p{Ps}\p{Pe}\p{Pi}\p{Pf}\p{Po}\p{S}\p{Z}\p{C})",
};
constexpr Shorthand kDigit{
    R"(\p{Nd})",
    R"(\p{L}\p{M}\p{Nl}\p{No}\p{P}\p{S}\p{Z}\p{C})",
};
// White space: tab, line feed, vertical tab, form feed, carriage return,
// U+0085 and the separators (blanks, U+2028, U+2029, U+3000, ...).
constexpr Shorthand kSpace{
    R"(\t-\r\x{85}\p{Z})",
    R"(\x00-\x08\x0E-\x1F\x7F-\x84\x86-\x9F\p{L}\p{M}\p{N}\p{P}\p{S}\p{Cf}\p{Co}\p{Cs})",
};

struct ShorthandUse {
    const Shorthand* shorthand;
    bool negated;
};

std::optional<ShorthandUse> shorthand_of(char letter) {
    switch (letter) {
        case 'w': return ShorthandUse{&kWord, false};
        case 'W': return ShorthandUse{&kWord, true};
        case 'd': return ShorthandUse{&kDigit, false};
        case 'D': return ShorthandUse{&kDigit, true};
        case 's': return ShorthandUse{&kSpace, false};
        case 'S': return ShorthandUse{&kSpace, true};
        default: return std::nullopt;
    }
}

// Appends a shorthand written outside any class.
void append_standalone(std::string& out, ShorthandUse use) {
    if (use.shorthand == &kDigit) {
        out.append(use.negated ? R"(\P{Nd})" : R"(\p{Nd})");
        return;
    }
    // Outside a class the complement is exact: [^...] also takes the
    // unassigned code points.
    out.append(use.negated ? "[^" : "[").append(use.shorthand->members).push_back(']');
}

class Rewriter {
public:
    explicit Rewriter(std::string_view pattern) : in_(pattern) { out_.reserve(pattern.size() + 16); }

    std::string run() {
        while (at_ < in_.size()) {
            const char c = in_[at_];
            if (c == '\\') {
                escape_outside_class();
            } else if (c == '[') {
                bracket_class();
            } else if (c == '(' && in_.substr(at_).starts_with("(?<") && !in_.substr(at_).starts_with("(?<=") &&
                       !in_.substr(at_).starts_with("(?<!")) {
                out_.append("(?P<");
                at_ += 3;
            } else {
                out_.push_back(c);
                ++at_;
            }
        }
        return std::move(out_);
    }

private:
    // Copies the backslash and the character after it (or only the
    // backslash at the end); a following multi-byte character's remaining
    // bytes are never special and are copied as plain text.
    void copy_escape() {
        const std::size_t length = at_ + 1 < in_.size() ? 2 : 1;
        out_.append(in_.substr(at_, length));
        at_ += length;
    }

    void escape_outside_class() {
        if (at_ + 1 >= in_.size()) {
            copy_escape();
            return;
        }
        const char next = in_[at_ + 1];
        if (next == 'Q') {
            // Literal text up to \E or the end, copied as it is.
            const std::size_t end = in_.find("\\E", at_ + 2);
            const std::size_t stop = end == std::string_view::npos ? in_.size() : end + 2;
            out_.append(in_.substr(at_, stop - at_));
            at_ = stop;
            return;
        }
        if (const auto use = shorthand_of(next)) {
            append_standalone(out_, *use);
            at_ += 2;
            return;
        }
        copy_escape();
    }

    // A class from '[' to its closing ']' (or the end of a malformed pattern).
    void bracket_class() {
        const std::size_t open = at_;
        ++at_;
        const bool negated = at_ < in_.size() && in_[at_] == '^';
        if (negated) ++at_;
        const std::size_t body_start = at_;

        // A class that is one negated shorthand and nothing else is written
        // as the exact complement: [\W] is \W, [^\W] is \w.
        if (in_.substr(body_start).size() >= 3 && in_[body_start] == '\\' && in_[body_start + 2] == ']') {
            if (const auto use = shorthand_of(in_[body_start + 1]); use && use->negated) {
                append_standalone(out_, ShorthandUse{use->shorthand, !negated});
                at_ = body_start + 3;
                return;
            }
        }

        out_.append(in_.substr(open, body_start - open));
        // ']' right after '[' or '[^' is a member, not the end.
        if (at_ < in_.size() && in_[at_] == ']') {
            out_.push_back(']');
            ++at_;
        }
        while (at_ < in_.size() && in_[at_] != ']') {
            const char c = in_[at_];
            if (c == '\\') {
                const auto use = at_ + 1 < in_.size() ? shorthand_of(in_[at_ + 1]) : std::nullopt;
                if (use) {
                    out_.append(use->negated ? use->shorthand->complement : use->shorthand->members);
                    at_ += 2;
                } else {
                    copy_escape();
                }
            } else if (c == '[' && at_ + 1 < in_.size() && in_[at_ + 1] == ':') {
                // [:name:] up to its ":]"; without one the '[' is a member.
                const std::size_t end = in_.find(":]", at_ + 2);
                const std::size_t stop = end == std::string_view::npos ? at_ + 1 : end + 2;
                out_.append(in_.substr(at_, stop - at_));
                at_ = stop;
            } else {
                out_.push_back(c);
                ++at_;
            }
        }
        if (at_ < in_.size()) {
            out_.push_back(']');
            ++at_;
        }
    }

    std::string_view in_;
    std::size_t at_ = 0;
    std::string out_;
};

}  // namespace

std::string unicode_regex_syntax(std::string_view pattern) { return Rewriter(pattern).run(); }

}  // namespace veilmark
