/*
 * Starts child programs on Windows and finds the system folder and the running executable. Both
 * launchers pass the program path and the UTF-8 arguments through command_line to build one wide
 * command line. run_hidden_and_wait hands that line to run_capturing_output and folds a timeout
 * into the same OsError type. start_detached creates the process and lets it run on without
 * waiting for it.
 */
#include "veilmark/core/shell/process_launch.hpp"

#include <vector>

#include "veilmark/common/utf8.hpp"
#include "veilmark/core/platform/child_process.hpp"
#include "veilmark/core/platform/win32.hpp"
#include "veilmark/core/shell/command_line.hpp"

namespace veilmark {
namespace {

std::wstring wide_command_line(const std::filesystem::path& program, std::span<const std::string> arguments) {
    // The path is read as UTF-16 and turned into UTF-8, so command_line gets the program name in
    // the same encoding as the arguments.
    const std::u16string units = program.u16string();
    return string_to_wide(command_line(utf16_to_utf8(units), arguments));
}

OsError last_error() { return last_os_error(); }

}  // namespace

std::optional<std::filesystem::path> system_program_path(std::wstring_view file_name) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (length == 0) return std::nullopt;
        // On success the call returns the length without the terminator, which is smaller than the
        // buffer. When the buffer is too small, it returns the size needed including the
        // terminator, so the loop grows the buffer to that size and asks again.
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    return std::filesystem::path(folder) / std::filesystem::path(std::wstring(file_name));
}

std::optional<std::wstring> own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    // A cut-off path comes back as a length equal to the buffer size, so the buffer doubles from
    // MAX_PATH (260 to 520 to 1040 and so on). After eight tries the function gives up with
    // nullopt.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

std::expected<DWORD, OsError> run_hidden_and_wait(const std::filesystem::path& program,
                                                  std::span<const std::string> arguments,
                                                  std::chrono::milliseconds limit) {
    auto run = run_capturing_output(program, wide_command_line(program, arguments), limit);
    if (run) return run->exit_code;
    // A timeout is reported as the WAIT_TIMEOUT code, so callers see one OsError type for every
    // failure.
    if (run.error().kind == ChildRunFailure::Kind::TimedOut) return std::unexpected(os_error(WAIT_TIMEOUT));
    return std::unexpected(run.error().os);
}

std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                            std::span<const std::string> arguments) {
    std::wstring line = wide_command_line(program, arguments);
    const std::wstring application = program.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The program is given as the application name and also as the first token of the line, so
    // CreateProcessW does not search for it. Handles are not inherited and no creation flags are
    // set.
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return std::unexpected(last_error());
    // The child is never waited on, so both handles are closed at once while the process keeps
    // running.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return {};
}

}  // namespace veilmark
