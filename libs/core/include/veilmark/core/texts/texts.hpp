// The user-facing texts of core in its three languages, the choice of the
// language, and the filling of named placeholders such as "{err}".
// Log texts are not translated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "veilmark/common/language.hpp"

namespace veilmark {

inline constexpr std::size_t kTextCount = 50;

// Text ids (one byte), shared with the settings program's copy of the texts.
namespace text_id {
inline constexpr std::uint8_t settings = 0;
inline constexpr std::uint8_t show_windows = 1;
inline constexpr std::uint8_t hide_windows = 2;
inline constexpr std::uint8_t recovery_tool = 3;
inline constexpr std::uint8_t auto_hide = 4;
inline constexpr std::uint8_t start_with_windows = 5;
inline constexpr std::uint8_t about = 6;
inline constexpr std::uint8_t exit = 7;
inline constexpr std::uint8_t hidden_title = 8;
inline constexpr std::uint8_t hidden_body = 9;
inline constexpr std::uint8_t restored_title = 10;
inline constexpr std::uint8_t restored_body = 11;
inline constexpr std::uint8_t settings_missing_title = 12;
inline constexpr std::uint8_t settings_missing_body = 13;
inline constexpr std::uint8_t recovery_write_failed_title = 14;
inline constexpr std::uint8_t recovery_write_failed_body = 15;
inline constexpr std::uint8_t recovery_mismatch_title = 16;
inline constexpr std::uint8_t recovery_mismatch_body = 17;
inline constexpr std::uint8_t autostart_off_title = 18;
inline constexpr std::uint8_t autostart_off_body = 19;
inline constexpr std::uint8_t autostart_on_title = 20;
inline constexpr std::uint8_t autostart_on_task_admin = 21;
inline constexpr std::uint8_t autostart_on_task_user = 22;
inline constexpr std::uint8_t autostart_on_run_value = 23;
inline constexpr std::uint8_t autostart_failed_title = 24;
inline constexpr std::uint8_t autostart_failed_body = 25;
inline constexpr std::uint8_t started_title = 26;
inline constexpr std::uint8_t started_body = 27;
inline constexpr std::uint8_t exited_title = 28;
inline constexpr std::uint8_t exited_body = 29;
inline constexpr std::uint8_t former_running_title = 30;
inline constexpr std::uint8_t former_running_text = 31;
inline constexpr std::uint8_t hotkey_taken_title = 32;
inline constexpr std::uint8_t hotkey_taken_body = 33;
inline constexpr std::uint8_t hotkey_name_hide = 34;
inline constexpr std::uint8_t hotkey_name_close = 35;
inline constexpr std::uint8_t hotkey_name_hide_only = 36;
inline constexpr std::uint8_t hotkey_name_show_only = 37;
inline constexpr std::uint8_t hotkey_name_hide_foreground = 38;
inline constexpr std::uint8_t reload_failed = 39;
inline constexpr std::uint8_t pipe_core_exited = 40;
inline constexpr std::uint8_t pipe_cannot_notify = 41;
inline constexpr std::uint8_t pipe_timeout = 42;
inline constexpr std::uint8_t core_program_missing = 43;
inline constexpr std::uint8_t freeze_failed = 44;
inline constexpr std::uint8_t resume_failed = 45;
inline constexpr std::uint8_t link_not_allowed = 46;
inline constexpr std::uint8_t feedback_empty = 47;
inline constexpr std::uint8_t issue_needs_account = 48;
inline constexpr std::uint8_t keyboard_not_exclusive = 49;}  // namespace text_id

using TextArg = std::pair<std::string_view, std::string_view>;

// The text of the id in the current language (empty for an id outside the
// table). The texts are constants that live as long as the program.
std::string_view i18n_text(std::uint8_t id);

// The text of the id in the given language.
std::string_view text_in(UiLanguage language, std::uint8_t id);

// The text of the id with, for each pair in order, every "{name}" in the text
// built so far replaced by the value. Placeholders without a pair stay.
std::string fill_text_args(std::uint8_t id, std::span<const TextArg> args);
std::string fill_text_args(std::uint8_t id, std::initializer_list<TextArg> args);

// The same replacement over any text.
std::string fill_placeholders(std::string_view text, std::span<const TextArg> args);

// The language a setting asks for: "auto" (ASCII case and blanks around it
// ignored) or a setting that is no known tag follows the locale name; no
// locale, or one of another language, gives zh-CN.
UiLanguage choose_language(std::string_view setting, std::optional<std::string_view> locale_name);

// The user's default locale name ("zh-TW", "en-US"), or none.
std::optional<std::string> user_default_locale_name();

// Chooses the language from the setting and the user's locale and makes it
// the current language; returns it.
UiLanguage resolve_language(std::string_view setting);

// zh-CN until resolve_language first stores a value.
UiLanguage current_language();

}  // namespace veilmark
