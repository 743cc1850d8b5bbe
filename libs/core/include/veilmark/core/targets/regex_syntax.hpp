// Pattern syntax that RE2 reads differently from what users of rule patterns
// write: its \w, \d and \s (and \W, \D, \S) cover ASCII only, and it knows
// named groups only as (?P<name>...). The rewrite turns them into the
// Unicode-aware forms before a pattern is compiled.
#pragma once

#include <string>
#include <string_view>

namespace veilmark {

// The pattern with
//   \w -> letters, marks, numbers and connector punctuation (\p{L}\p{M}\p{N}\p{Pc}),
//   \d -> decimal digits of every script (\p{Nd}),
//   \s -> Unicode white space (\t to \r, U+0085 and \p{Z}),
//   \W, \D, \S -> their complements,
// inside and outside character classes, and (?<name>...) -> (?P<name>...).
// Escaped backslashes, \Q...\E and [:name:] are left as they are, so "\\w"
// still means a backslash and a "w". Everything else is copied unchanged;
// a malformed pattern stays malformed.
//
// What stays different from a fully Unicode-aware engine:
//   - \b and \B remain RE2's ASCII word boundaries: between two Chinese
//     characters, or between a blank and a Chinese character, there is no
//     boundary, while "记事本notes" has one before the "n".
//   - Inside a class mixed with other members, \W, \D and \S list the
//     assigned code points outside the set, so unassigned code points are
//     not among them (e.g. [^\W\d] also matches an unassigned code point).
//   - [[:word:]], [[:digit:]], [[:space:]] and the other [:name:] classes
//     stay ASCII, as they are in most engines.
std::string unicode_regex_syntax(std::string_view pattern);

}  // namespace veilmark
