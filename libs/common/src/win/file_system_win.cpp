// Windows bodies of the file-system wrappers.
#include <windows.h>

#include <string>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/file_time.hpp"
#include "veilmark/common/utf8.hpp"

namespace veilmark {
namespace {

// Owns one Win32 handle and closes it on destruction. Copying is deleted so each handle is closed
// once. Both INVALID_HANDLE_VALUE and null count as no handle.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    // Closes now and reports whether the system accepted the close.
    bool close() {
        const HANDLE h = handle_;
        // The handle is marked gone before closing, so the destructor never closes it again,
        // whatever CloseHandle returns.
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != FALSE;
    }

private:
    HANDLE handle_;
};

// On Windows path.c_str() is already a wide string, so it goes to the W functions as is.
const wchar_t* wide(const std::filesystem::path& path) { return path.c_str(); }

// Runs a Win32 call that fills a buffer and returns the length it wrote, or
// the size it needs (terminator included) when the buffer is too small.
template <typename Call>
std::optional<std::wstring> filled(Call&& call) {
    // The buffer starts at MAX_PATH and grows to the size reported. There are at most four calls,
    // so a length that keeps rising gives none.
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A length below the buffer size is the count written, without the terminator. Otherwise
        // it is the size needed, terminator included. Example: if 300 is needed at size 260, the
        // buffer grows to 300 and the next call returns 299.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(length);
    }
    return std::nullopt;
}

// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share" → "\\server\share".
std::wstring without_long_prefix(std::wstring path) {
    // The UNC prefix is tested first because it also begins with the shorter prefix. substr(8)
    // drops all eight of its characters, and two backslashes are put back.
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// The final name of an existing folder: links and short names resolved.
// None when it does not exist.
std::optional<std::wstring> existing_folder_final_name(const std::wstring& folder) {
    // Access 0 with every share mode and backup semantics opens a folder just to query it, without
    // blocking other readers, writers or deleters.
    Handle handle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.valid()) {
        auto final = filled([&](wchar_t* buffer, DWORD size) {
            return GetFinalPathNameByHandleW(handle.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        });
        if (final) return without_long_prefix(std::move(*final));
    }
    // This fallback runs when the folder cannot be opened or its final name cannot be read.
    // GetLongPathNameW still expands short names, and it fails, giving none, when the folder does
    // not exist.
    return filled([&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(folder.c_str(), buffer, size); });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // wchar_t is 16 bits on Windows, so the native string is read as UTF-16 units. Unpaired
    // surrogates become U+FFFD.
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::optional<std::string> path_text_strict(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // Unlike path_text, this gives none for a name holding an unpaired surrogate, so such a name
    // is never silently changed.
    return utf16_to_utf8_strict(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::filesystem::path path_from_utf8(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    // Each UTF-16 unit is copied into a wchar_t. Any invalid UTF-8 has already been replaced by
    // U+FFFD in utf8_to_utf16.
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

std::expected<std::string, OsError> read_file_bytes(const std::filesystem::path& path) {
    // Every share mode is granted, so other processes may still write, rename or delete the file
    // while it is read.
    Handle file(CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_os_error());
    std::string bytes;
    LARGE_INTEGER size{};
    // The size is used only to reserve memory. Reading continues until ReadFile returns zero
    // bytes, so a file that changes size meanwhile is still read to its end.
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) return std::unexpected(last_os_error());
        if (read == 0) break;
        bytes.append(buffer, read);
    }
    return bytes;
}

namespace {

FileResult write_whole_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
    // CREATE_ALWAYS creates or truncates the file. Sharing for read only keeps any other writer
    // out until the handle closes.
    Handle file(CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid()) return std::unexpected(last_os_error());
    while (!bytes.empty()) {
        // Each call writes at most 1 MiB, which keeps the count within a DWORD. Example: 2.5 MiB
        // goes out as 1, 1 and 0.5 MiB, each step advancing by the bytes actually written.
        const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(last_os_error());
        // A successful write of zero bytes would loop forever, so it is reported as a full disk.
        if (written == 0) return std::unexpected(os_error(ERROR_HANDLE_DISK_FULL));
        bytes.remove_prefix(written);
    }
    if (flush && !FlushFileBuffers(file.get())) return std::unexpected(last_os_error());
    // Closing explicitly lets a close failure be returned as an error; the destructor would
    // discard it.
    if (!file.close()) return std::unexpected(last_os_error());
    return {};
}

}  // namespace

FileResult write_file_flushed(const std::filesystem::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, true);
}

FileResult write_file_unflushed(const std::filesystem::path& path, std::string_view bytes) {
    return write_whole_file(path, bytes, false);
}

FileResult create_new_file(const std::filesystem::path& path) {
    // CREATE_NEW fails when the path already exists. Share mode 0 keeps the file exclusive until
    // the handle closes at return.
    Handle file(CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid()) return std::unexpected(last_os_error());
    return {};
}

FileResult rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through makes the call return only after the move has reached the disk.
    if (!MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_os_error());
    return {};
}

FileResult copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // FALSE for the fail-if-exists flag makes the copy overwrite an existing target.
    if (!CopyFileW(wide(from), wide(to), FALSE)) return std::unexpected(last_os_error());
    return {};
}

FileResult remove_file(const std::filesystem::path& path) {
    if (!DeleteFileW(wide(path))) return std::unexpected(last_os_error());
    return {};
}

FileResult create_folders(const std::filesystem::path& path) {
    // An empty path, such as the parent of a bare file name, counts as already created.
    if (path.empty()) return {};
    const DWORD attributes = GetFileAttributesW(wide(path));
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        // A file that is not a folder occupies the path, so the call reports it as already
        // existing.
        return std::unexpected(os_error(ERROR_ALREADY_EXISTS));
    }
    const std::filesystem::path parent = path.parent_path();
    if (path.has_relative_path() && !parent.empty() && parent != path) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (!CreateDirectoryW(wide(path), nullptr)) {
        // Another process may create the folder between the check and this call. A folder found
        // there afterwards still counts as success.
        const DWORD code = GetLastError();
        const DWORD now = GetFileAttributesW(wide(path));
        if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY))
            return {};
        return std::unexpected(os_error(code));
    }
    return {};
}

// The file itself is never opened: a handle on it, however briefly held,
// would make a rename over it fail (a save in another thread or program).
std::filesystem::path final_path(const std::filesystem::path& path) {
    // Each step falls back to the previous form when it fails: first relative to absolute, then
    // short names to long.
    const std::wstring full =
        filled([&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(wide(path), size, buffer, nullptr); })
            .value_or(path.native());
    const auto long_form =
        filled([&](wchar_t* buffer, DWORD size) { return GetLongPathNameW(full.c_str(), buffer, size); });
    const std::filesystem::path whole(long_form.value_or(full));
    // Only the parent folder is resolved. A path with no name or no parent is returned in its
    // expanded form.
    if (!whole.has_filename() || !whole.has_parent_path()) return whole;
    if (auto folder = existing_folder_final_name(whole.parent_path().native()))
        return std::filesystem::path(*folder) / whole.filename();
    return whole;
}

bool path_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(wide(path)) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::int64_t> last_write_time_ms(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path), GetFileExInfoStandard, &data)) return std::nullopt;
    // 100 ns units since 1601-01-01; 11644473600 s lie between 1601 and 1970.
    const std::int64_t units = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                         data.ftLastWriteTime.dwLowDateTime);
    // Example: a stored value of 116444736000000000 + 10000 units gives 1 ms.
    return (units - 116444736000000000LL) / 10000;
}

std::expected<std::vector<std::filesystem::path>, OsError> list_folder(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> names;
    WIN32_FIND_DATAW entry{};
    // The pattern * matches every entry in the folder.
    const std::filesystem::path pattern = path / L"*";
    HANDLE find = FindFirstFileExW(wide(pattern), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return names;  // an empty root folder
        return std::unexpected(os_error(code));
    }
    do {
        const std::wstring name(entry.cFileName);
        // The . and .. entries are skipped, so only real children are listed.
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (FindNextFileW(find, &entry));
    // The error is read before FindClose so that call cannot overwrite it. Only
    // ERROR_NO_MORE_FILES means the listing ended normally.
    const DWORD code = GetLastError();
    FindClose(find);
    if (code != ERROR_NO_MORE_FILES) return std::unexpected(os_error(code));
    return names;
}

std::optional<std::filesystem::path> current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A length equal to the buffer size means the name was cut off. The buffer doubles from
        // MAX_PATH and gives up at 32768 characters.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::optional<std::filesystem::path> environment_path(std::string_view name) {
    const std::u16string name16 = utf8_to_utf16(name);
    const std::wstring wname(name16.begin(), name16.end());
    // The error is cleared first so that a zero return can be classified. A missing variable gives
    // none, and any other failure gives an empty path.
    SetLastError(ERROR_SUCCESS);
    const DWORD needed = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::filesystem::path();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wname.c_str(), value.data(), needed);
    // The first call's count includes the terminator. A result at or above it means the value grew
    // between the two calls, and an empty path is returned.
    if (length == 0 || length >= needed) return std::filesystem::path();
    value.resize(length);
    return std::filesystem::path(value);
}

}  // namespace veilmark
