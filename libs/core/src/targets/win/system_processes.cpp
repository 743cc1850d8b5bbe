/*
 * Reads live Windows process data: a Toolhelp snapshot of every process's name and parent, one
 * process's image path, creation time and exit state, and a name lookup that falls back to a
 * snapshot. Every call opens its own handles and caches nothing.
 */
#include "veilmark/core/targets/system_processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>

#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/targets/window_list.hpp"

namespace veilmark {

ProcessSnapshot snapshot_processes() {
    ProcessSnapshot snapshot;
    UniqueHandle handle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // If the snapshot can't be created, the result is empty.
    if (!handle) return snapshot;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(handle.get(), &entry); more; more = Process32NextW(handle.get(), &entry)) {
        // The length is bounded by MAX_PATH, so a name without a terminator can't be read past its
        // buffer.
        const std::size_t length = wcsnlen(entry.szExeFile, MAX_PATH);
        // For a repeated pid the later name wins, while parents keeps every entry.
        snapshot.names.insert_or_assign(entry.th32ProcessID,
                                        wide_to_string(std::wstring_view(entry.szExeFile, length)));
        snapshot.parents.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
    }
    return snapshot;
}

std::string process_image_path_or_empty(std::uint32_t pid) {
    return process_image_path(pid).value_or(std::string());
}

std::optional<ProcessTimes> process_times(std::uint32_t pid) {
    // Pid 0 is never opened.
    if (pid == 0) return std::nullopt;
    auto process = open_process(PROCESS_QUERY_LIMITED_INFORMATION, pid);
    if (!process) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process->get(), &created, &exited, &kernel, &user)) return std::nullopt;
    // 100-ns ticks since 1601 to milliseconds since 1970.
    constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
    const std::int64_t ticks = (static_cast<std::int64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    // The exit time stays zero while the process runs.
    return ProcessTimes{(ticks - kTicksTo1970) / 10000, exited.dwHighDateTime != 0 || exited.dwLowDateTime != 0};
}

std::optional<std::int64_t> process_start_time_ms(std::uint32_t pid) {
    const std::optional<ProcessTimes> times = process_times(pid);
    if (!times) return std::nullopt;
    return times->started_ms;
}

std::string process_name(std::uint32_t pid) {
    std::string name(file_name_of(process_image_path_or_empty(pid)));
    // When the path can't be read, a whole new snapshot is taken just to find this one name. Pid 0
    // never falls back.
    if (pid == 0 || !name.empty()) return name;
    return std::string(snapshot_processes().name_of(pid));
}

}  // namespace veilmark
