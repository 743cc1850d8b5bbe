// The autostart operations against this machine: the task scheduler's tool
// from the system folder, the current user's registry, the environment and
// the temporary folder.
#include <windows.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <random>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/autostart.hpp"
#include "veilmark/core/shell/process_launch.hpp"

namespace veilmark {
namespace {

// Room for a registry string in UTF-16 units, terminator included. A longer value makes
// RegGetValueW fail, which reads as absent.
constexpr DWORD kRegistryTextUnits = 1024;
// How long one run of the task scheduler's tool may take; past it the tool
// is ended and the run counts as failed.
constexpr std::chrono::seconds kSchtasksLimit{30};
// How many random names write_temp_file tries, each one already taken, before it gives up.
constexpr int kTempNameAttempts = 16;

std::wstring wide(std::string_view text) { return string_to_wide(text); }

// Gives 16 hex digits from two random_device draws; for example, draws 0x1a and 0xff give
// "0000001a000000ff". The 24-character buffer holds them and the terminator.
std::wstring random_suffix() {
    std::random_device device;
    wchar_t text[24];
    std::swprintf(text, 24, L"%08x%08x", static_cast<unsigned>(device()), static_cast<unsigned>(device()));
    return text;
}

// The AutostartSystem that works on the real machine. All registry access goes to
// HKEY_CURRENT_USER. Temporary files it writes stay open in held_ until remove_file is called for
// them.
class WindowsAutostartSystem final : public AutostartSystem {
public:
    // No program path, no exit code from run_hidden_and_wait, or a non-zero exit code all count as
    // failure.
    bool run_schtasks(std::span<const std::string> arguments) override {
        const std::optional<std::filesystem::path> program = system_program_path(L"schtasks.exe");
        if (!program) return false;
        const auto exit_code = run_hidden_and_wait(*program, arguments, kSchtasksLimit);
        return exit_code && *exit_code == 0;
    }

    // Only REG_SZ values are accepted; any other type or a read error gives nullopt.
    std::optional<std::string> reg_get_string(std::string_view subkey, std::string_view value_name) override {
        std::wstring buffer(kRegistryTextUnits, L'\0');
        DWORD bytes = kRegistryTextUnits * sizeof(wchar_t);
        const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value_name).c_str(),
                                            RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The byte count returned includes the terminating null, which is trimmed. For example,
        // "abc" comes back as 8 bytes, which is 4 units, trimmed to 3.
        std::size_t units = bytes / sizeof(wchar_t);
        if (units > 0 && buffer[units - 1] == L'\0') --units;
        buffer.resize(units);
        return wide_to_string(buffer);
    }

    // Any value type counts. With no buffer passed, only whether the value exists is checked.
    bool reg_value_exists(std::string_view subkey, std::string_view value_name) override {
        return RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value_name).c_str(),
                            RRF_RT_ANY | RRF_NOEXPAND, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    bool reg_set_string(std::string_view subkey, std::string_view value_name, std::string_view data) override {
        const std::wstring text = wide(data);
        // The size counts the terminating null: (size + 1) × 2 bytes.
        return RegSetKeyValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value_name).c_str(), REG_SZ,
                               text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }

    // The result is ignored, so deleting a value that is not there is silent.
    void reg_delete_value(std::string_view subkey, std::string_view value_name) override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(value_name).c_str());
    }

    std::optional<std::string> environment(std::string_view name) override {
        const std::wstring key = wide(name);
        // The error is cleared first so that a zero return can be told apart: not found reads as
        // absent, and zero with any other error reads as an empty value.
        SetLastError(ERROR_SUCCESS);
        const DWORD needed = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
        if (needed == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // needed counts the terminator. A second call that returns needed or more means the value
        // grew in between, which reads as absent.
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(key.c_str(), value.data(), needed);
        if (length >= needed) return std::nullopt;
        value.resize(length);
        return wide_to_string(value);
    }

    // Writes the bytes to <temp folder><stem>-<16 hex digits>.xml, then reopens and checks the
    // file and keeps that handle in held_. Returns the path as UTF-8, or nothing if any step
    // fails; a file already created is deleted in that case.
    std::optional<std::string> write_temp_file(std::string_view stem, std::string_view bytes) override {
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        // A zero length means failure, and a length past MAX_PATH means the buffer was too small.
        if (length == 0 || length > MAX_PATH) return std::nullopt;
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            const std::wstring path = std::wstring(folder, length) + wide(stem) + L"-" + random_suffix() + L".xml";
            // CREATE_NEW: a file or link already there under this name is
            // never written through.
            UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY, nullptr));
            if (!file) {
                // Only a name clash leads to another name; any other open error stops at once.
                if (GetLastError() == ERROR_FILE_EXISTS) continue;
                return std::nullopt;
            }
            DWORD written = 0;
            const bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                            written == bytes.size();
            const std::optional<FileId> id = file_id(file.get());
            // The write handle was opened with no sharing and is closed before the reopen, which
            // would otherwise fail against it.
            file.reset();
            // A path that cannot be converted to UTF-8 exactly is rejected, since that text is
            // also the key under which the handle is held.
            const std::optional<std::string> text = wide_to_string_strict(path);
            UniqueHandle held = ok && id && text ? hold_unchanged(path, *id, bytes) : UniqueHandle();
            if (!held) {
                DeleteFileW(path.c_str());
                return std::nullopt;
            }
            // Keyed by the returned path, so that remove_file can close the handle before deleting
            // the file.
            std::lock_guard lock(held_mutex_);
            held_[*text] = std::move(held);
            return text;
        }
        return std::nullopt;
    }

    // The held handle is closed first: while it is open the file is shared for reading only, so
    // the delete would fail.
    void remove_file(std::string_view path) override {
        {
            std::lock_guard lock(held_mutex_);
            held_.erase(std::string(path));
        }
        DeleteFileW(wide(path).c_str());
    }

private:
    // Identifies a file by volume serial number and file index, so a different file put under the
    // same name is told apart.
    struct FileId {
        DWORD volume = 0;
        DWORD index_high = 0;
        DWORD index_low = 0;
        friend bool operator==(const FileId&, const FileId&) = default;
    };

    // nullopt when the file information cannot be read.
    static std::optional<FileId> file_id(HANDLE file) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
        return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    }

    // The file opened again for reading, shared for reading only, so that
    // until the handle is closed nobody can write, delete or rename it; and
    // checked to be the file just written (same id, same bytes), since any
    // program of the user could have swapped it while it was closed. An
    // empty handle when it is not.
    static UniqueHandle hold_unchanged(const std::wstring& path, const FileId& id, std::string_view bytes) {
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so a link put
        // in the file's place has a different id and is refused.
        UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) return {};
        if (file_id(file.get()) != std::optional<FileId>(id)) return {};
        // One byte more than expected is requested, so a file that grew is caught: total then
        // exceeds bytes.size() and the comparison fails.
        std::string content(bytes.size() + 1, '\0');
        DWORD got = 0;
        std::size_t total = 0;
        // ReadFile may return fewer bytes than asked for, so reading repeats until the buffer is
        // full or end of file is reached.
        while (total < content.size()) {
            if (!ReadFile(file.get(), content.data() + total, static_cast<DWORD>(content.size() - total), &got, nullptr))
                return {};
            if (got == 0) break;
            total += got;
        }
        if (std::string_view(content.data(), total) != bytes) return {};
        return file;
    }

    // The task definitions handed out and not yet removed, each held open.
    std::mutex held_mutex_;
    // Maps each path text to the read handle that keeps that file unchanged; guarded by
    // held_mutex_.
    std::map<std::string, UniqueHandle> held_;
};

}  // namespace

// One instance for the whole process, created on first use.
AutostartSystem& system_autostart() {
    static WindowsAutostartSystem system;
    return system;
}

// Passes the running executable's path on as UTF-16, or nullopt when it cannot be found; the
// overload taking the path builds the result.
std::expected<AutostartContext, AutostartError> autostart_context() {
    const std::optional<std::wstring> path = own_executable_path();
    if (!path) return autostart_context(std::nullopt);
    return autostart_context(std::u16string(path->begin(), path->end()));
}

}  // namespace veilmark
