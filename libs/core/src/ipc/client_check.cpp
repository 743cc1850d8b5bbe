/*
 * Decides whether a pipe client may send commands that need the rights of an elevated core. A core
 * that is not elevated accepts any client; an elevated core accepts elevated clients, or the
 * settings program from core's own folder. command_needs_privileged_client tells which commands
 * need this check.
 */
#include "veilmark/core/ipc/client_check.hpp"

#include <array>

#include "veilmark/core/platform/text_compare.hpp"

namespace veilmark {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Without a "\\?\" prefix and without separators at the end.
std::string_view plain_path(std::string_view path) {
    // Separators at the end are removed, so a folder written with a trailing backslash compares
    // equal to the same folder without it.
    if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    return path;
}

bool same_folder(std::string_view a, std::string_view b) {
    a = plain_path(a);
    b = plain_path(b);
    // Empty paths never match. Characters are compared position by position, so both paths must
    // have equal length after trimming; either separator is accepted in either path, and ASCII
    // letters are folded.
    if (a.size() != b.size() || a.empty()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (is_separator(a[i]) && is_separator(b[i])) continue;
        if (fold_ascii_letter(a[i]) != fold_ascii_letter(b[i])) return false;
    }
    return true;
}

bool is_settings_program_beside_core(std::string_view image, std::string_view core_folder) {
    image = plain_path(image);
    const std::size_t cut = image.find_last_of("\\/");
    // A bare name with no folder is never accepted.
    if (cut == std::string_view::npos) return false;
    static constexpr std::array<std::string_view, 2> kNames = {"config.exe", "veilmark-config.exe"};
    const std::string_view name = image.substr(cut + 1);
    bool known = false;
    for (std::string_view candidate : kNames) known = known || equals_ignore_ascii_case(name, candidate);
    return known && same_folder(image.substr(0, cut), core_folder);
}

}  // namespace

bool client_may_run_privileged(const PipeClientFacts& facts) {
    if (!facts.server_elevated) return true;
    // Unknown client elevation counts as not elevated.
    if (facts.client_elevated.value_or(false)) return true;
    // Without a known client image, the answer is no.
    return facts.client_image && is_settings_program_beside_core(*facts.client_image, facts.server_folder);
}

bool command_needs_privileged_client(const Command& command) {
    // Removing an entry borrows no rights, whatever form it was made in.
    if (const auto* autostart = command.get_if<Command::SetAutostart>()) return autostart->enabled && autostart->admin;
    return command.is<Command::ReleaseWindows>() || command.is<Command::AdoptWindows>();
}

}  // namespace veilmark
