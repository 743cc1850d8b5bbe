// The window list as the agent sees it: the portable steps that turn the
// raw records of an enumeration into the list the rest of the agent uses.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "veilmark/common/config.hpp"
#include "veilmark/core/targets/process_snapshot.hpp"

namespace veilmark {

// A title that names the window: non-empty and not the untitled text.
bool is_real_title(std::string_view title);

// Last component of a path (after the last '\' or '/'); empty for an empty
// path or one that ends with a separator.
std::string_view file_name_of(std::string_view path);

// Gives every record with an empty `process` the snapshot's name for its
// PID. The snapshot is taken (once) only when some record has an empty
// `process` and a non-zero PID. `path` is left as it is.
void fill_missing_process_names(std::vector<WindowInfo>& windows,
                                const std::function<ProcessSnapshot()>& take_snapshot);

// Stable sort by the UTF-8 bytes of `title`, so equally titled windows keep
// their Z order.
void sort_windows_by_title(std::vector<WindowInfo>& windows);

}  // namespace veilmark
