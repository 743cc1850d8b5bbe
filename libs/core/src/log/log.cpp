/*
 * Filters messages by a process-wide level, copies warnings and errors to standard error and, once
 * init_log_dir has named a folder, appends each line to a per-day file in it through log_platform.
 * A line goes from log_write to write_log_line_at, which masks the user's profile path, stamps the
 * local time and picks the file from that time's date. A mutex keeps creating the folder and
 * appending to the file to one thread at a time. The folder is set once and published through an
 * atomic flag, so lines logged before init_log_dir reach standard error at most. clean_old_logs
 * lists files whose names carry a date and removes those at least retention_days old, counting
 * days with days_from_civil.
 */
#include "veilmark/core/log/log.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "log_platform.hpp"
#include "veilmark/common/config_words.hpp"
#include "veilmark/common/file_system.hpp"

namespace veilmark {
namespace {

constexpr std::string_view kFilePrefix = "Veilmark-";
// Files with this prefix are still recognised when listing and cleaning, but new files are named
// with kFilePrefix only.
constexpr std::string_view kFormerFilePrefix = "Tarnwick-";
constexpr std::string_view kFileSuffix = ".log";
// Replaces every match of the profile path in logged text.
constexpr std::string_view kProfileMask = "%USERPROFILE%";

// Messages whose level value is below this are dropped; it starts at Warn and guards no other
// data, so relaxed loads and stores suffice.
std::atomic<std::uint8_t> g_threshold{static_cast<std::uint8_t>(LogLevel::Warn)};

struct LogFolder {
    std::filesystem::path folder;
    std::uint32_t retention_days = 0;
};

// The state behind the log calls. It is made on first use and never
// destroyed: threads that a stop gave up waiting for may still log while the
// process's static objects are being destroyed at exit.
struct LogState {
    std::once_flag folder_once;
    LogFolder folder;
    // Serialises creating the folder and appending to the file.
    std::mutex write_lock;
};

LogState& log_state() {
    static LogState* const state = new LogState();
    return *state;
}

// Stored with release only after call_once has filled the folder, and loaded with acquire before
// the folder is read, so a reader that sees true also sees the path; it never goes back to false.
std::atomic<bool> g_folder_set{false};

// USERPROFILE as UTF-8; empty when unset or not valid Unicode. Kept to the
// end of the process like the log state.
const std::string& user_profile_value() {
    // The lambda runs once under thread-safe static initialisation, and the string is never freed.
    static const std::string* const value = [] {
        const std::optional<std::filesystem::path> profile = environment_path("USERPROFILE");
        if (!profile) return new std::string();
        return new std::string(path_text_strict(*profile).value_or(std::string()));
    }();
    return *value;
}

// Writes at least width digits, the sign not counted: 7 with width 2 gives "07", -5 with width 4
// gives "-0005", 12345 with width 4 stays "12345".
void append_padded(std::string& out, std::int64_t value, int width) {
    char digits[24];
    const bool negative = value < 0;
    // Negating in unsigned arithmetic keeps INT64_MIN's magnitude representable, and the 24-byte
    // buffer holds its 19 digits.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) out.push_back('-');
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(digits[--n]);
}

void append_date(std::string& out, const log_detail::LocalDateTime& time) {
    append_padded(out, time.year, 4);
    out.push_back('-');
    append_padded(out, time.month, 2);
    out.push_back('-');
    append_padded(out, time.day, 2);
}

// Only ASCII letters fold; every other byte, including those of multi-byte UTF-8 sequences, must
// match exactly.
char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void write_standard_error_copy(LogLevel level, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 10);
    // For example "[ERROR] disk full\n"; each line is flushed at once so it is not held in a
    // buffer.
    line.append("[").append(log_level_label(level)).append("] ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

template <typename Int>
std::optional<Int> parse_decimal(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Digits only; from_chars would accept nothing else either, but it must
    // see the sign to get the range of a negative number right.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string digits = negative ? "-" : "";
    digits.append(text);
    Int value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

struct FileDate {
    std::int64_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// "Veilmark-2026-03-07.log" or "Tarnwick-2026-03-07.log" (case-sensitive).
std::optional<FileDate> parse_log_file_date(std::string_view name) {
    if (name.starts_with(kFilePrefix)) {
        name.remove_prefix(kFilePrefix.size());
    } else if (name.starts_with(kFormerFilePrefix)) {
        name.remove_prefix(kFormerFilePrefix.size());
    } else {
        return std::nullopt;
    }
    if (!name.ends_with(kFileSuffix)) return std::nullopt;
    name.remove_suffix(kFileSuffix.size());

    // Splits on dashes into exactly three parts: a fourth is refused before it would be stored,
    // fewer are refused below, so "2026-03" with count 2 gives nullopt.
    std::string_view parts[3];
    std::size_t count = 0;
    while (true) {
        const std::size_t dash = name.find('-');
        if (count == 3) return std::nullopt;
        parts[count++] = name.substr(0, dash);
        if (dash == std::string_view::npos) break;
        name.remove_prefix(dash + 1);
    }
    if (count != 3) return std::nullopt;

    const auto year = parse_decimal<std::int64_t>(parts[0], true);
    const auto month = parse_decimal<std::uint32_t>(parts[1], false);
    const auto day = parse_decimal<std::uint32_t>(parts[2], false);
    if (!year || !month || !day) return std::nullopt;
    // The day is checked against 1 to 31 only, not against the month's length.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return FileDate{*year, *month, *day};
}

// The day number in 128-bit arithmetic, so that no year overflows.
__int128 wide_days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    __int128 y = year;
    const __int128 m = month;
    if (m <= 2) y -= 1;
    const __int128 mp = m > 2 ? m - 3 : m + 9;
    const __int128 era = (y >= 0 ? y : y - 399) / 400;
    const __int128 yoe = y - era * 400;
    const __int128 doy = (153 * mp + 2) / 5 + day;
    const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719469;
}

}  // namespace

std::string_view log_level_label(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    // A value outside the four named levels is labelled WARN.
    return "WARN";
}

LogLevel parse_log_level(std::string_view text) {
    // Words other than debug, info and error after normalize_log_level all give Warn.
    const std::string word = normalize_log_level(text);
    if (word == "debug") return LogLevel::Debug;
    if (word == "info") return LogLevel::Info;
    if (word == "error") return LogLevel::Error;
    return LogLevel::Warn;
}

void set_log_level(LogLevel level) {
    g_threshold.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

LogLevel log_level() { return static_cast<LogLevel>(g_threshold.load(std::memory_order_relaxed)); }

void init_log_dir(const std::filesystem::path& folder, std::uint32_t retention_days) {
    LogState& state = log_state();
    // Only the first call takes effect; later calls, even with another folder or retention, are
    // ignored.
    std::call_once(state.folder_once, [&] {
        state.folder.folder = folder;
        state.folder.retention_days = retention_days;
        g_folder_set.store(true, std::memory_order_release);
    });
}

void log_write(LogLevel level, std::string_view text) {
    if (static_cast<std::uint8_t>(level) < g_threshold.load(std::memory_order_relaxed)) return;
    // Warnings and errors reach standard error even before a folder is set, so early messages are
    // not lost entirely.
    if (level == LogLevel::Warn || level == LogLevel::Error) write_standard_error_copy(level, text);
    if (!g_folder_set.load(std::memory_order_acquire)) return;
    // write_log_line_at checks the flag again, since it can be called directly.
    write_log_line(log_level_label(level), text);
}

void write_log_line(std::string_view label, std::string_view text) {
    write_log_line_at(log_platform::local_now(), label, text);
}

void log_debug(std::string_view text) { log_write(LogLevel::Debug, text); }
void log_info(std::string_view text) { log_write(LogLevel::Info, text); }
void log_warn(std::string_view text) { log_write(LogLevel::Warn, text); }

namespace {
std::string with_place(const char* file, int line, std::string_view text) {
    std::string out(text);
    out.append(" (").append(file ? file : "").push_back(':');
    out.append(std::to_string(line)).push_back(')');
    return out;
}
}  // namespace

void log_warn_at(const char* file, int line, std::string_view text) {
    // Checked before with_place, so a filtered warning costs no string building.
    if (LogLevel::Warn < log_level()) return;
    log_write(LogLevel::Warn, with_place(file, line, text));
}

void log_error_at(const char* file, int line, std::string_view text) {
    log_write(LogLevel::Error, with_place(file, line, text));
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    const __int128 days = wide_days_from_civil(year, month, day);
    // Dates beyond the 64-bit range saturate instead of wrapping.
    if (days > INT64_MAX) return INT64_MAX;
    if (days < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(days);
}

void clean_old_logs(const std::filesystem::path& folder, std::uint32_t retention_days) {
    // Zero retention turns cleaning off.
    if (retention_days == 0) return;
    const log_detail::LocalDateTime now = log_platform::local_now();
    clean_old_logs(folder, retention_days,
                   days_from_civil(now.year, static_cast<std::uint32_t>(now.month), static_cast<std::uint32_t>(now.day)));
}

std::vector<LogFileEntry> list_log_files(const std::filesystem::path& folder) {
    std::vector<LogFileEntry> files;
    std::error_code error;
    // An unopenable folder gives an empty list; an error during iteration stops it and keeps the
    // entries found so far.
    std::filesystem::directory_iterator it(folder, error);
    if (error) return files;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const std::filesystem::path& path = it->path();
        // Names with no strict text, and names not matching the dated pattern, are skipped, so
        // other files in the folder are never listed.
        std::optional<std::string> name = path_text_strict(path.filename());
        if (!name) continue;
        const std::optional<FileDate> date = parse_log_file_date(*name);
        if (!date) continue;
        const std::int64_t day = days_from_civil(date->year, date->month, date->day);
        files.push_back(LogFileEntry{std::move(*name), day, path});
    }
    return files;
}

void clean_old_logs(const std::filesystem::path& folder, std::uint32_t retention_days, std::int64_t today) {
    if (retention_days == 0) return;
    for (const LogFileEntry& file : list_log_files(folder)) {
        std::error_code entry_error;
        // Directories, and entries whose type cannot be read, are kept.
        if (std::filesystem::is_directory(file.path, entry_error) || entry_error) continue;
        // Day numbers saturate at the ends of their range; a saturated one
        // still lies beyond every real date on its side, so the age keeps
        // its sign and its verdict.
        const __int128 age = static_cast<__int128>(today) - file.day;
        // With retention 7 and today 100, a file of day 93 (age 7) is removed and one of day 94 is
        // kept; future dates give a negative age and stay. A failed removal is ignored.
        if (age >= static_cast<__int128>(retention_days)) {
            std::error_code remove_error;
            std::filesystem::remove(file.path, remove_error);
        }
    }
}

namespace log_detail {

LocalDateTime local_now() { return log_platform::local_now(); }

// Always the current prefix; year 7, month 3, day 5 gives "Veilmark-0007-03-05.log".
std::string log_file_name(const LocalDateTime& time) {
    std::string name(kFilePrefix);
    append_date(name, time);
    name.append(kFileSuffix);
    return name;
}

// Hour 9, minute 5, second 3 and label INFO give "<date> 09:05:03 [INFO] text\n"; the 24 reserved
// bytes cover the date, time, spaces and brackets.
std::string format_log_line(const LocalDateTime& time, std::string_view label, std::string_view text) {
    std::string line;
    line.reserve(text.size() + label.size() + 24);
    append_date(line, time);
    line.push_back(' ');
    append_padded(line, time.hour, 2);
    line.push_back(':');
    append_padded(line, time.minute, 2);
    line.push_back(':');
    append_padded(line, time.second, 2);
    line.append(" [").append(label).append("] ").append(text).push_back('\n');
    return line;
}

std::string mask_user_profile(std::string_view text, std::string_view profile) {
    // An empty profile, or one longer than the text, leaves the text unchanged.
    if (profile.empty() || profile.size() > text.size()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Fewer bytes than the profile remain near the end, so no match can start there.
        bool match = text.size() - i >= profile.size();
        for (std::size_t k = 0; match && k < profile.size(); ++k) {
            match = ascii_fold(text[i + k]) == ascii_fold(profile[k]);
        }
        if (match) {
            out.append(kProfileMask);
            i += profile.size();
        } else {
            out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

void write_log_line_at(const LocalDateTime& time, std::string_view label, std::string_view text) {
    if (!g_folder_set.load(std::memory_order_acquire)) return;
    LogState& state = log_state();
    // Masking and formatting happen before the lock, so only the file work is serialised.
    const std::string line = format_log_line(time, label, mask_user_profile(text, user_profile_value()));
    // The file comes from the line's own time, so the first line after midnight starts the next
    // day's file.
    const std::filesystem::path file = state.folder.folder / log_file_name(time);

    std::lock_guard lock(state.write_lock);
    std::error_code error;
    // Run on every write, so a folder removed while the process runs comes back; a failure is
    // ignored and the append then fails quietly.
    std::filesystem::create_directories(state.folder.folder, error);
    log_platform::append_to_file(file, line);
}

}  // namespace log_detail

// Uses the process's USERPROFILE; when that is unset or not valid Unicode the value is empty and
// the text comes back unchanged.
std::string mask_user_profile(std::string_view text) { return log_detail::mask_user_profile(text, user_profile_value()); }

}  // namespace veilmark
