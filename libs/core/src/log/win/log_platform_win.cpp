#include <windows.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "../log_platform.hpp"
#include "veilmark/core/platform/win32.hpp"

namespace veilmark::log_platform {

log_detail::LocalDateTime local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_s(&parts, &now);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

namespace {

// Takes the line lock of an open log file, trying without blocking until
// kLineLockWait has passed. A blocking LockFileEx would wait for as long as
// another process holds the byte, and that process may be frozen.
bool lock_line(HANDLE file, OVERLAPPED& place) {
    const auto deadline = std::chrono::steady_clock::now() + log_detail::kLineLockWait;
    while (true) {
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &place)) return true;
        // Only a lock held by someone else is worth waiting for.
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(1);
    }
}

}  // namespace

void append_to_file(const std::filesystem::path& file, std::string_view bytes) {
    // Append-only access: every write lands at the current end of the file.
    UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return;
    // Appending alone does not keep the lines of two processes apart
    // everywhere (Wine finds the end and writes there in two steps), so the
    // writers also take turns on a one-byte lock far beyond any real end of
    // the file, where it never gets in the way of a reader. The lock goes
    // with the handle, also when a process dies while holding it. When the
    // lock cannot be had in time the line is written all the same: a line
    // that might interleave is better than a logger that hangs.
    OVERLAPPED lock_place{};
    lock_place.Offset = static_cast<DWORD>(log_detail::kLineLockOffset & 0xFFFFFFFFu);
    lock_place.OffsetHigh = static_cast<DWORD>(log_detail::kLineLockOffset >> 32);
    const bool locked = lock_line(handle.get(), lock_place);
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(handle.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
        done += written;
    }
    if (locked) UnlockFileEx(handle.get(), 0, 1, 0, &lock_place);
}

}  // namespace veilmark::log_platform
