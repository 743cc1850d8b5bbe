/*
 * Predicates that decide whether a window meets a window rule or a process rule, plus the label
 * used in log lines. Exact comparisons ignore ASCII case. Pattern rules use the shared regex
 * cache.
 */
#include "veilmark/core/targets/rule_matching.hpp"


#include "veilmark/core/targets/regex_cache.hpp"
#include "veilmark/core/platform/text_compare.hpp"
#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {

bool eligible_window(const WindowInfo& window, bool include_untitled, bool include_background) {
    // A window must be visible unless background windows are allowed, and it must have a real
    // title unless untitled windows are allowed.
    return (include_background || window.visible) && (include_untitled || is_real_title(window.title));
}

bool bound_window_matches(const WindowRule& rule, const WindowInfo& window) {
    return rule.hwnd != 0 && window.hwnd == rule.hwnd &&
           (rule.path.empty() || equals_ignore_ascii_case(window.path, rule.path));
}

// The title must match exactly and with case. Path is checked before process name, and a rule with
// neither never matches by title.
bool title_rematch_matches(const WindowRule& rule, const WindowInfo& window) {
    if (window.title != rule.title) return false;
    if (!rule.path.empty()) return equals_ignore_ascii_case(window.path, rule.path);
    if (!rule.process.empty()) return equals_ignore_ascii_case(window.process, rule.process);
    return false;
}

bool process_rule_matches(const ProcessRule& rule, const WindowInfo& window) {
    const std::string_view compared = rule.by_name ? window.process : window.path;
    if (rule.regex) {
        const CompiledRegex regex = cached_regex(*rule.regex);
        // A pattern that fails to compile matches nothing. The search matches anywhere in the
        // text.
        return regex && regex_search(*regex, compared);
    }
    const std::string_view text = rule.by_name ? rule.process : rule.path;
    // An empty rule text never matches, not even an empty name.
    return !text.empty() && equals_ignore_ascii_case(compared, text);
}

// Builds a label from the rule kind, its 1-based number (index 0 gives #1) and its process name or
// a placeholder.
std::string describe_rule(std::size_t index, const WindowRule& rule) {
    std::string label = rule.regex ? "正则" : "精确";
    label += "窗口规则 #";
    label += std::to_string(index + 1);
    label += "（";
    label += rule.process.empty() ? std::string_view("未知进程") : std::string_view(rule.process);
    label += "）";
    return label;
}

}  // namespace veilmark
