// The log of core's current run, for the page's error report: the lines from
// the last start line on, taken from the two newest daily log files.
#pragma once

#include <filesystem>
#include <string>

namespace veilmark::config {

// Looks at the two newest daily log files of the folder (by the date in the
// name, newest first; on equal dates the greater name first, so "Veilmark-"
// before "Tarnwick-"). From the newest, keeps the text from its last
// "[START]" line to the end and stops; a file without one is kept whole and
// the older one is looked at too. A file that cannot be read, or is not
// UTF-8, is skipped and still counts. The kept texts, older first, are joined
// by "\n" and shortened with trim_log_for_upload. Empty when there are no
// files; never fails.
std::string current_session_log(const std::filesystem::path& logs_dir);

}  // namespace veilmark::config
