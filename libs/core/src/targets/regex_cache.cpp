#include "veilmark/core/targets/regex_cache.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <re2/re2.h>

#include "veilmark/core/targets/regex_syntax.hpp"

namespace veilmark {
namespace {

// RE2 gives a compiled program two thirds of max_mem and leaves what the
// program does not use to its lazy automaton. The budget is set so that a
// program of the full limit still leaves the automaton its share; larger
// programs are refused after compiling (one RE2 instruction takes 8 bytes).
constexpr std::int64_t kForwardBudget =
    static_cast<std::int64_t>(kRegexProgramLimit + kRegexAutomatonLimit);
constexpr std::int64_t kMaxMem = kForwardBudget * 3 / 2;
constexpr std::size_t kInstructionBytes = 8;

struct RegexCache {
    std::shared_mutex lock;
    std::map<std::string, CompiledRegex, std::less<>> entries;
};

RegexCache& regex_cache() {
    static RegexCache cache;
    return cache;
}

}  // namespace

int regex_group_nesting(std::string_view pattern) {
    int depth = 0;
    int deepest = 0;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    while (i < n) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < n && pattern[i + 1] == 'Q') {
                // \Q...\E: literal text up to \E or the end.
                const std::size_t end = pattern.find("\\E", i + 2);
                i = end == std::string_view::npos ? n : end + 2;
            } else {
                i += 2;
            }
        } else if (c == '[') {
            // A class: '^' and a leading ']' belong to it; escapes and
            // "[:name:]" do not end it.
            ++i;
            if (i < n && pattern[i] == '^') ++i;
            if (i < n && pattern[i] == ']') ++i;
            while (i < n && pattern[i] != ']') {
                if (pattern[i] == '\\') {
                    i += 2;
                } else if (pattern[i] == '[' && i + 1 < n && pattern[i + 1] == ':') {
                    const std::size_t end = pattern.find(":]", i + 2);
                    i = end == std::string_view::npos ? i + 1 : end + 2;
                } else {
                    ++i;
                }
            }
            ++i;
        } else {
            if (c == '(') deepest = std::max(deepest, ++depth);
            else if (c == ')' && depth > 0) --depth;
            ++i;
        }
    }
    return deepest;
}

CompiledRegex compile_regex(std::string_view pattern) {
    if (regex_group_nesting(pattern) > kRegexNestingLimit) return nullptr;
    RE2::Options options;  // UTF-8, case-sensitive, Perl-like syntax
    options.set_log_errors(false);
    options.set_max_mem(kMaxMem);
    const std::string unicode_pattern = unicode_regex_syntax(pattern);
    auto regex = std::make_shared<const RE2>(re2::StringPiece(unicode_pattern.data(), unicode_pattern.size()), options);
    if (!regex->ok()) return nullptr;
    if (static_cast<std::size_t>(regex->ProgramSize()) * kInstructionBytes > kRegexProgramLimit)
        return nullptr;
    return regex;
}

CompiledRegex cached_regex(std::string_view pattern) {
    RegexCache& cache = regex_cache();
    {
        std::shared_lock read(cache.lock);
        if (const auto it = cache.entries.find(pattern); it != cache.entries.end()) return it->second;
    }
    CompiledRegex compiled = compile_regex(pattern);
    if (!compiled) return nullptr;
    std::unique_lock write(cache.lock);
    if (cache.entries.size() >= kRegexCacheCapacity) cache.entries.clear();
    cache.entries.insert_or_assign(std::string(pattern), compiled);
    return compiled;
}

bool regex_search(const re2::RE2& regex, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

std::size_t regex_cache_size() {
    RegexCache& cache = regex_cache();
    std::shared_lock read(cache.lock);
    return cache.entries.size();
}

}  // namespace veilmark
