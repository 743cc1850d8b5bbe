// The settings program runs at the user's own level only, never elevated:
// an elevated program that serves a page, writes into the user's folders and
// opens links would be a way up for any program of the user.
//
// An elevated core (or an elevated settings program that starts itself again)
// borrows the token of the desktop shell's process, starts the settings
// program with it suspended, and lets it run only when its token is not full.
// When that cannot be done, the user is told why in a box; nothing is started
// elevated.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/language.hpp"

#ifdef _WIN32
#include <expected>
#include <filesystem>
#endif

namespace veilmark {

// The desktop shell's token, as a start at the user's level would borrow it.
enum class ShellToken : std::uint8_t {
    Missing,  // no shell window, or its process or token cannot be opened
    Full,     // the shell itself runs elevated: nothing lower to borrow
    NotFull,  // a token of the user's own level
};

// Who asks for the settings program to run.
enum class Starter : std::uint8_t {
    Core,         // core, about to start it
    User,         // the settings program, started without the marker
    SecondStart,  // the settings program, started again at the user's level
};

enum class LevelStep : std::uint8_t {
    AsIs,         // not elevated: start it (core) or serve the page (settings program)
    AtUserLevel,  // start it with the shell's token, suspended, checked
    Refuse,       // tell the user why in a box; nothing runs elevated
};

// A token's elevation type as the system reports it; Unknown when it cannot
// be read.
enum class TokenElevationType : std::uint8_t { Default, Full, Limited, Unknown };

// Elevated above the user's other programs: a full token of a split (UAC)
// pair. A token that cannot be read counts as elevated, so nothing is
// trusted by mistake.
bool runs_elevated(TokenElevationType type);

// `elevated`: runs_elevated of the token's elevation type.
LevelStep decide_level(bool elevated, Starter starter, ShellToken shell);

// The child started with the shell's token runs only when its own token is
// not full (or cannot be read): otherwise it is ended unresumed.
bool child_may_run(bool child_full);

// Why a start at the user's level did not happen.
enum class UserLevelFailure : std::uint8_t { ShellMissing, ShellElevated, ChildElevated, StartFailed };

// The command-line marker of a start at the user's level; a settings program
// started with it never starts itself again.
inline constexpr std::string_view kUserLevelMarker = "--user-level-start";

// The arguments after the program's own path, with the marker taken out.
struct LevelArguments {
    bool marked = false;
    std::vector<std::string> rest;
};
LevelArguments split_level_marker(std::span<const std::string> arguments);

// The box of an elevated core that could not start the settings program at
// the user's level ({reason} filled from the failure and `detail`).
std::string core_settings_refused_text(UiLanguage language, UserLevelFailure failure, std::string_view detail);
// The box of an elevated settings program that could not start itself again.
std::string_view settings_elevated_text(UiLanguage language);
// The log line (never translated) for a failure.
std::string user_level_failure_log_text(UserLevelFailure failure, std::string_view detail);

#ifdef _WIN32
// runs_elevated for this process's token.
bool own_token_full();

// Turns on the process mitigation under which the system refuses to follow
// junctions and links that a non-administrator made, for this process. The
// error text when the system refused or lacks it.
std::expected<void, std::string> trust_no_user_redirection();

// The desktop shell's token as a start would borrow it.
ShellToken shell_token_state();

struct UserLevelError {
    UserLevelFailure failure;
    std::string detail;
};

// Starts the program with the arguments (the marker is added first) with the
// shell's token, suspended, and resumes it only when its token is not full;
// otherwise ends it. The process id of the running child.
std::expected<std::uint32_t, UserLevelError> start_at_user_level(const std::filesystem::path& program,
                                                                 std::span<const std::string> arguments);

// A warning box with the caption and text. Detached: it runs on a thread of
// its own and the caller goes on (one such box at a time; a further one while
// it is open is dropped). Otherwise the caller waits until it is closed.
enum class BoxWait : std::uint8_t { Detached, Wait };
void show_warning_box(std::string_view caption, std::string_view text, BoxWait wait);
#endif

}  // namespace veilmark
