// The log of both programs: one UTF-8 file per local day in the data folder's
// "logs" folder, a level threshold, and a copy of warnings and errors on
// standard error. Logging never fails towards its caller.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark {

enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN" or "ERROR".
std::string_view log_level_label(LogLevel level);

// Reads a configured level the way the configuration loader normalises it:
// "debug", "info" and "error" give their level, anything else Warn.
LogLevel parse_log_level(std::string_view text);

// The threshold: a line passes when its level is at least this. Warn until set.
void set_log_level(LogLevel level);
LogLevel log_level();

// Sets the log folder and retention once per process; later calls are ignored.
// Until it is set no line reaches a file.
void init_log_dir(const std::filesystem::path& folder, std::uint32_t retention_days);

// The filtered entry point: below the threshold nothing happens; warnings and
// errors are copied to standard error; the line reaches the file once the log
// folder is set.
void log_write(LogLevel level, std::string_view text);

// Appends one line with the given label ("START", "EXIT", ...) without the
// threshold test. Does nothing while the log folder is unset.
void write_log_line(std::string_view label, std::string_view text);

void log_debug(std::string_view text);
void log_info(std::string_view text);
void log_warn(std::string_view text);

// Write "{text} ({file}:{line})". Use the macros below so the place is filled in.
void log_warn_at(const char* file, int line, std::string_view text);
void log_error_at(const char* file, int line, std::string_view text);

// `text` with the user's profile folder (USERPROFILE, read once per process)
// masked as "%USERPROFILE%", as in the lines of the log: for texts that leave
// the program in reports.
std::string mask_user_profile(std::string_view text);

// Day number of a proleptic Gregorian date, 1970-01-01 = 0. The day is not
// checked against the month's length (31 February counts into March).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// One daily log file of this program or of its former name.
struct LogFileEntry {
    std::string name;            // the file name, UTF-8
    std::int64_t day = 0;        // days_from_civil of the date in the name
    std::filesystem::path path;  // the folder joined with the name
};

// The entries of the folder whose name is valid UTF-8 and reads as a daily
// log file name ("Veilmark-" or "Tarnwick-", year-month-day, ".log"), in
// listing order. A folder that cannot be listed gives none.
std::vector<LogFileEntry> list_log_files(const std::filesystem::path& folder);

// Deletes the log files of this program and of its former name that are at
// least retention_days old; 0 keeps everything. Failures are ignored.
void clean_old_logs(const std::filesystem::path& folder, std::uint32_t retention_days);
// The same with "today" given as a day number.
void clean_old_logs(const std::filesystem::path& folder, std::uint32_t retention_days, std::int64_t today);

namespace log_detail {

// A local wall-clock time, as a log line shows it.
struct LocalDateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalDateTime local_now();

// "Veilmark-2026-03-07.log"
std::string log_file_name(const LocalDateTime& time);

// "2026-03-07 09:05:01 [WARN] text\n"
std::string format_log_line(const LocalDateTime& time, std::string_view label, std::string_view text);

// Every occurrence of `profile` in `text` (ASCII letters compared ignoring
// case, other bytes exactly, no overlaps) replaced by "%USERPROFILE%". An
// empty profile leaves the text as it is.
std::string mask_user_profile(std::string_view text, std::string_view profile);

// Writers of both programs take turns on one byte of the daily file, far
// beyond any real end of it, around each line. A writer waits at most
// kLineLockWait for it and then writes without it: a frozen or stuck process
// holding the byte must never hold up the other program's logging.
inline constexpr std::uint64_t kLineLockOffset = 0x7FFFFFFF'00000000;
inline constexpr std::chrono::milliseconds kLineLockWait{200};

// write_log_line with the time given by the caller.
void write_log_line_at(const LocalDateTime& time, std::string_view label, std::string_view text);

// A source file path made relative to the source root, with backslashes.
template <std::size_t N>
struct SourcePath {
    std::array<char, N> text{};
    constexpr const char* c_str() const { return text.data(); }
};

template <std::size_t N>
consteval SourcePath<N> relative_source_path(const char (&file)[N], std::string_view root) {
    std::string_view path(file, N - 1);
    if (!root.empty() && path.starts_with(root)) path.remove_prefix(root.size());
    // A compiler run from the build folder with relative paths (a compiler
    // cache does that) writes "../../libs/...": the place starts at the root.
    while (path.starts_with("../") || path.starts_with("./"))
        path.remove_prefix(path.starts_with("./") ? 2 : 3);
    SourcePath<N> out;
    for (std::size_t i = 0; i < path.size(); ++i) out.text[i] = path[i] == '/' ? '\\' : path[i];
    return out;
}

}  // namespace log_detail
}  // namespace veilmark

// The build maps the checkout's folder away (-ffile-prefix-map), so __FILE__
// is already relative to it; a root given here is removed as well.
#ifndef VEILMARK_SOURCE_ROOT
#define VEILMARK_SOURCE_ROOT ""
#endif

#define VEILMARK_SOURCE_FILE                                                               \
    ([]() -> const char* {                                                                 \
        static constexpr auto veilmark_source_path =                                       \
            ::veilmark::log_detail::relative_source_path(__FILE__, VEILMARK_SOURCE_ROOT);  \
        return veilmark_source_path.c_str();                                               \
    }())

#define VEILMARK_LOG_WARN_AT(text) ::veilmark::log_warn_at(VEILMARK_SOURCE_FILE, __LINE__, (text))
#define VEILMARK_LOG_ERROR_AT(text) ::veilmark::log_error_at(VEILMARK_SOURCE_FILE, __LINE__, (text))
