// How one rule is tested against one window.
#pragma once

#include <cstddef>
#include <string>

#include "veilmark/common/config.hpp"

namespace veilmark {

// The scope switches of pattern and process rules: a window counts when it is
// visible or background windows are included, and when it has a real title
// or untitled windows are included.
bool eligible_window(const WindowInfo& window, bool include_untitled, bool include_background);

// A bound window rule still names this window: same handle, and the same
// image path (ignoring ASCII case) unless the rule has no path.
bool bound_window_matches(const WindowRule& rule, const WindowInfo& window);

// A window rule whose handle went stale may take this window instead: same
// title exactly, and the same path, or when the rule has no path the same
// process name (both ignoring ASCII case). A rule with neither never does.
bool title_rematch_matches(const WindowRule& rule, const WindowInfo& window);

// A process rule's test of an eligible window: its text (name or path, as
// by_name says) against the rule's text or pattern. A rule with an empty
// text or a pattern that does not compile matches nothing.
bool process_rule_matches(const ProcessRule& rule, const WindowInfo& window);

// Log label of a window rule: "{精确|正则}窗口规则 #{index+1}（{process or 未知进程}）".
std::string describe_rule(std::size_t index, const WindowRule& rule);

}  // namespace veilmark
