/*
 * Registers, detects and removes this program's start at logon, preferring a scheduled task and
 * falling back to a value under the registry Run key. Every system access goes through
 * AutostartSystem: schtasks runs, registry reads and writes, the environment and temporary files.
 * A task counts as ours whenever it exists under the task name, but a Run value counts only if its
 * path names the same executable, compared component by component. Registration tries an XML task
 * definition, then a schtasks command line, then the Run value, and it clears the Run value once a
 * task exists.
 */
#include "veilmark/core/shell/autostart.hpp"

#include <array>
#include <vector>

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/utf8.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits on either separator and drops empty parts, so "C:\a\\b\" gives C:, a, b.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path[i])) {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

bool is_drive(std::string_view part) {
    return part.size() == 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// 0, 1, or 2 for two or more separators at the start.
int leading_separators(std::string_view path) {
    int count = 0;
    while (count < 2 && static_cast<std::size_t>(count) < path.size() && is_separator(path[count])) ++count;
    return count;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string in_double_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string_view autostart_error_text(AutostartError error) {
    switch (error) {
        case AutostartError::PathUnknown: return "无法确定程序路径";
        case AutostartError::BothFailed: return "计划任务与注册表方式均失败（可能被安全软件拦截或需要管理员权限）";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

Response error_response(AutostartError error) {
    return Response::error(std::string(autostart_error_text(error)));
}

std::string_view autostart_method_text(AutostartMethod method) {
    return method == AutostartMethod::Task ? "计划任务" : "注册表启动项";
}

std::expected<AutostartContext, AutostartError> autostart_context(std::optional<std::u16string> executable_path) {
    if (!executable_path || executable_path->empty()) return std::unexpected(AutostartError::PathUnknown);
    AutostartContext context;
    context.executable_path = std::move(*executable_path);
    return context;
}

// Separators of either kind match each other, and runs of them collapse. Only a leading drive
// letter compares without case; every other part compares byte for byte. So "c:\App\x.exe" equals
// "C:/App//x.exe" but not "C:\app\x.exe".
bool same_program_path(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> left = path_components(a);
    const std::vector<std::string_view> right = path_components(b);
    if (left.size() != right.size()) return false;
    // A path that starts at a separator is not the same as one that does
    // not, and a network path (two separators, \\server\share) is not the
    // same as a path from the root of the current drive (\server\share).
    if (leading_separators(a) != leading_separators(b)) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i == 0 && is_drive(left[i]) && is_drive(right[i])) {
            if (fold(left[i][0]) != fold(right[i][0])) return false;
            continue;
        }
        if (left[i] != right[i]) return false;
    }
    return true;
}

bool run_value_names_program(std::string_view value, std::string_view executable_path) {
    // Surrounding white space and any number of quotes at both ends are stripped. A value with
    // arguments after the path keeps them, so "C:\a.exe" -x ends in the part a.exe" -x and does
    // not match.
    value = trim_white_space(value);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    return same_program_path(value, executable_path);
}

bool task_exists(AutostartSystem& system, std::string_view task_name) {
    const std::array<std::string, 3> arguments{"/Query", "/TN", std::string(task_name)};
    // A successful query from schtasks is taken as the task existing.
    return system.run_schtasks(arguments);
}

bool delete_task(AutostartSystem& system, std::string_view task_name) {
    const std::array<std::string, 4> arguments{"/Delete", "/F", "/TN", std::string(task_name)};
    return system.run_schtasks(arguments);
}

AutostartState autostart_state(AutostartSystem& system, const AutostartContext& context) {
    // A task wins over a Run value, and the Run value counts only if it names this program.
    if (task_exists(system, context.task_name)) return AutostartState::Task;
    const std::optional<std::string> value = system.reg_get_string(context.run_key, context.run_value_name);
    if (!value) return AutostartState::None;
    return run_value_names_program(*value, utf16_to_utf8(context.executable_path)) ? AutostartState::Registry
                                                                                    : AutostartState::None;
}

std::expected<AutostartMethod, AutostartError> register_autostart(AutostartSystem& system,
                                                                  const AutostartContext& context, bool admin) {
    const std::optional<std::string> path = utf16_to_utf8_strict(context.executable_path);
    if (!path || path->empty()) return std::unexpected(AutostartError::PathUnknown);

    bool task_made = false;
    // The XML definition is tried only when USERNAME is set; the domain is optional for task_user.
    if (const std::optional<std::string> user_name = system.environment("USERNAME")) {
        const std::optional<std::string> domain = system.environment("USERDOMAIN");
        const std::string user =
            task_user(*user_name, domain ? std::optional<std::string_view>(*domain) : std::nullopt);
        const std::optional<std::string> file =
            system.write_temp_file(context.task_name, task_definition_bytes(user, *path, admin));
        if (file) {
            // The file stays held against change until schtasks has returned.
            const std::array<std::string, 6> arguments{"/Create", "/F", "/TN", context.task_name, "/XML", *file};
            task_made = system.run_schtasks(arguments);
            // The temporary file is removed whether or not the task was created.
            system.remove_file(*file);
            if (!task_made)
                VEILMARK_LOG_WARN_AT("计划任务程序未能按定义文件注册开机自启，改用命令行方式: " + context.task_name);
        } else {
            VEILMARK_LOG_WARN_AT("计划任务定义文件无法写入或写入后被改动，改用命令行方式注册开机自启: " +
                                 context.task_name);
        }
    }
    if (!task_made) {
        // Fallback without XML: the task runs the quoted path at logon, with the highest run level
        // when admin.
        const std::vector<std::string> arguments{"/Create", "/F",      "/TN", context.task_name,
                                                 "/TR",     in_double_quotes(*path), "/SC", "ONLOGON",
                                                 "/RL",     admin ? "HIGHEST" : "LIMITED"};
        task_made = system.run_schtasks(arguments);
    }
    if (task_made) {
        // With a task in place the Run value is removed, so only one of the two entries remains.
        system.reg_delete_value(context.run_key, context.run_value_name);
        return AutostartMethod::Task;
    }
    // Both task routes failed, so the quoted path goes into the Run value.
    if (system.reg_set_string(context.run_key, context.run_value_name, in_double_quotes(*path)))
        return AutostartMethod::Registry;
    return std::unexpected(AutostartError::BothFailed);
}

void unregister_autostart(AutostartSystem& system, const AutostartContext& context) {
    // Both entries are removed, whichever one was in use, and the results are not checked.
    if (task_exists(system, context.task_name)) delete_task(system, context.task_name);
    system.reg_delete_value(context.run_key, context.run_value_name);
}

}  // namespace veilmark
