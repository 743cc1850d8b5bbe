// Starting core with the user's sign-in: preferably a scheduled task that
// runs at logon (and restarts the program when it fails), otherwise a value
// under the user's Run key. Registration, removal, status, the move of the
// former product's entries, and the tray's on/off switch.
//
// The system is reached through AutostartSystem, so the decisions here run
// anywhere; the settings program links this file on its own as well.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veilmark/common/pipe_protocol.hpp"

namespace veilmark {

class Notifier;

inline constexpr std::string_view kAutostartTaskName = "VeilmarkAutostart";
inline constexpr std::string_view kRunKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr std::string_view kRunValueName = "Veilmark Application";

// The former product's entries: only looked up and deleted.
inline constexpr std::string_view kFormerTaskName = "TarnwickAutostart";
inline constexpr std::string_view kFormerRunValueName = "Tarnwick Application";
inline constexpr std::string_view kFormerMarkerKey = R"(Software\Veilmark)";
inline constexpr std::string_view kFormerMarkerValueName = "MigrateAutostart";

enum class AutostartMethod : std::uint8_t { Task = 0, Registry = 1 };
enum class AutostartState : std::uint8_t { Task = 0, Registry = 1, None = 2 };
enum class AutostartError : std::uint8_t { PathUnknown = 0, BothFailed = 1 };

// The reason text of an error, as logs and pipe error replies show it.
std::string_view autostart_error_text(AutostartError error);

// The pipe's error reply for an error: its reason text as the message.
Response error_response(AutostartError error);

// "计划任务" or "注册表启动项".
std::string_view autostart_method_text(AutostartMethod method);

struct AutostartContext {
    std::string task_name = std::string(kAutostartTaskName);
    std::string run_key = std::string(kRunKey);
    std::string run_value_name = std::string(kRunValueName);
    // The running executable's path as the system reports it; it may hold
    // unpaired surrogates, which registration refuses.
    std::u16string executable_path;
};

// The context for an executable path; PathUnknown when there is none.
std::expected<AutostartContext, AutostartError> autostart_context(std::optional<std::u16string> executable_path);

// What the operations need from the system. The Windows implementation is
// system_autostart(); tests use fakes.
class AutostartSystem {
public:
    virtual ~AutostartSystem() = default;
    // Runs the task scheduler's tool with the arguments, without a window,
    // output discarded; true only when it started and exited with code 0.
    virtual bool run_schtasks(std::span<const std::string> arguments) = 0;
    // A REG_SZ value under HKEY_CURRENT_USER; none when it is missing, of
    // another type or longer than 1023 UTF-16 units.
    virtual std::optional<std::string> reg_get_string(std::string_view subkey, std::string_view value_name) = 0;
    // Whether a value of any type exists under HKEY_CURRENT_USER.
    virtual bool reg_value_exists(std::string_view subkey, std::string_view value_name) = 0;
    virtual bool reg_set_string(std::string_view subkey, std::string_view value_name, std::string_view data) = 0;
    // The result is of no interest to any caller.
    virtual void reg_delete_value(std::string_view subkey, std::string_view value_name) = 0;
    // An environment variable; none when it is unset.
    virtual std::optional<std::string> environment(std::string_view name) = 0;
    // Writes the bytes to a new file in the temporary folder, created
    // exclusively under a name no one could have guessed beforehand (its
    // name starts with `stem`), and holds it open for reading only until
    // `remove_file`: meanwhile other programs may read it but neither write,
    // delete nor rename it. Returns its path, or none when the write failed,
    // the path is no valid Unicode text or the file was changed before it
    // could be held.
    virtual std::optional<std::string> write_temp_file(std::string_view stem, std::string_view bytes) = 0;
    // Lets go of a file from write_temp_file and deletes it.
    virtual void remove_file(std::string_view path) = 0;
};

#ifdef _WIN32
// The real system: schtasks.exe from the system folder, the registry of the
// current user, the process environment and the temporary folder.
AutostartSystem& system_autostart();
// The context of the running executable.
std::expected<AutostartContext, AutostartError> autostart_context();
#endif

// "USERDOMAIN\USERNAME" when USERDOMAIN is set and non-empty, else USERNAME.
std::string task_user(std::string_view user_name, std::optional<std::string_view> user_domain);

// The task definition as text (UTF-8), with `user` and `executable_path`
// not yet escaped.
std::string task_definition_text(std::string_view user, std::string_view executable_path, bool admin);

// The same as the scheduler reads it: UTF-16 little-endian with a byte-order mark.
std::string task_definition_bytes(std::string_view user, std::string_view executable_path, bool admin);

// Two program paths name the same file: compared component by component
// (doubled and trailing separators, '\' or '/', make no difference), every
// component exactly except a drive letter, whose case is ignored.
bool same_program_path(std::string_view a, std::string_view b);

// A Run value's text, trimmed of white space and then of every leading and
// trailing double quote, names the program at `executable_path`.
bool run_value_names_program(std::string_view value, std::string_view executable_path);

bool task_exists(AutostartSystem& system, std::string_view task_name);
bool delete_task(AutostartSystem& system, std::string_view task_name);

AutostartState autostart_state(AutostartSystem& system, const AutostartContext& context);
std::expected<AutostartMethod, AutostartError> register_autostart(AutostartSystem& system,
                                                                  const AutostartContext& context, bool admin);
// Deletes the task when it exists, then always the Run value. Reports nothing.
void unregister_autostart(AutostartSystem& system, const AutostartContext& context);

enum class FormerAutostartOutcome : std::uint8_t {
    NothingFound = 0,
    Migrated = 1,
    Kept = 2,  // the new registration failed; the former entries stay for the next start
};

// Moves the former product's autostart entries to this program's: registers
// this program (with `admin`) when it is not registered yet, then deletes the
// former entries. Logs what it did.
FormerAutostartOutcome migrate_former_autostart(AutostartSystem& system,
                                                const std::expected<AutostartContext, AutostartError>& context,
                                                bool admin);

// The tray menu's switch: unregisters when registered, else registers with
// `admin`; logs and, when `notify` is set, tells the user the outcome.
// Returns the state afterwards as far as it is known (None after a failure).
AutostartState toggle_autostart_from_tray(AutostartSystem& system,
                                          const std::expected<AutostartContext, AutostartError>& context,
                                          bool admin, const Notifier& notifier, bool notify);

}  // namespace veilmark
