/*
 * Decides whether a process is exempt from hiding, freezing or muting. A rule counts only for a
 * kind whose flag it sets. It compares either the name or the path, exactly (ignoring ASCII case)
 * or by a cached regex. For freezing, built-in names are also exempt.
 */
#include "veilmark/core/targets/whitelist.hpp"

#include <re2/re2.h>

#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/platform/text_compare.hpp"

namespace veilmark {
namespace {

bool flag_for(const WhitelistRule& rule, WhitelistKind kind) {
    switch (kind) {
        case WhitelistKind::Hide: return rule.ignore_hide;
        case WhitelistKind::Freeze: return rule.ignore_freeze;
        case WhitelistKind::Mute: return rule.ignore_mute;
    }
    // Reached only for a kind outside the listed values, which is never exempt.
    return false;
}

bool is_builtin_exempt(std::string_view name) {
    for (const std::string_view builtin : kCoreWhitelistEntry.names)
        if (equals_ignore_ascii_case(name, builtin)) return true;
    return false;
}

bool rule_matches(const WhitelistRule& rule, std::string_view path, std::string_view name) {
    const std::string_view candidate = rule.by_name ? name : path;
    // An empty name or path never matches, even a pattern that could match empty text.
    if (candidate.empty()) return false;
    if (rule.regex) {
        const CompiledRegex regex = cached_regex(*rule.regex);
        return regex && regex_search(*regex, candidate);
    }
    const std::string_view text = rule.by_name ? rule.process : rule.path;
    return !text.empty() && equals_ignore_ascii_case(text, candidate);
}

}  // namespace

bool match_whitelist(std::span<const WhitelistRule> rules, std::string_view path,
                     std::string_view name, WhitelistKind kind) {
    // The built-in list applies only to freezing and is checked before any rule.
    if (kind == WhitelistKind::Freeze && is_builtin_exempt(name)) return true;
    for (const WhitelistRule& rule : rules)
        if (flag_for(rule, kind) && rule_matches(rule, path, name)) return true;
    return false;
}

bool whitelist_needs_image_paths(std::span<const WhitelistRule> rules) {
    for (const WhitelistRule& rule : rules)
        if (!rule.by_name && rule.ignore_freeze) return true;
    return false;
}

}  // namespace veilmark
