// Regular expressions of the rules: compiled once per pattern text and shared
// by every thread. The engine is RE2, whose matching time is linear in the
// text: window titles are chosen by other programs and must not be able to
// stall the agent.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace re2 {
class RE2;
}

namespace veilmark {

using CompiledRegex = std::shared_ptr<const re2::RE2>;

// Limits of one compiled pattern.
inline constexpr std::size_t kRegexProgramLimit = 10u << 20;    // compiled program, bytes
inline constexpr std::size_t kRegexAutomatonLimit = 2u << 20;   // lazy-automaton cache, bytes
inline constexpr int kRegexNestingLimit = 250;                  // groups inside groups
// The cache is emptied whole when an insert finds it this full.
inline constexpr std::size_t kRegexCacheCapacity = 512;

// Compiles without the cache. Case-sensitive unless the pattern itself turns
// on case folding ("(?i)"), UTF-8 and Unicode-aware ('.', classes and case
// folding work on code points; \w, \d, \s and named groups are read as
// unicode_regex_syntax describes), unanchored. Returns null when the pattern
// is malformed, nested deeper than kRegexNestingLimit or too large.
CompiledRegex compile_regex(std::string_view pattern);

// The shared compiled form of a pattern, from the process-wide cache or
// freshly compiled and cached. Null when the pattern does not compile (such a
// pattern is not cached, so every use tries again).
CompiledRegex cached_regex(std::string_view pattern);

// True when the expression matches anywhere in the text.
bool regex_search(const re2::RE2& regex, std::string_view text);

// Number of patterns currently cached.
std::size_t regex_cache_size();

// Deepest nesting of groups in a pattern, as compile_regex limits it.
int regex_group_nesting(std::string_view pattern);

}  // namespace veilmark
