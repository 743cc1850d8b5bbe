/*
 * Holds the fixed command table and routes each page call to the body installed for it. Arguments
 * are checked against the table entry before the body runs, and error texts are masked for the
 * user's profile folder. Quick commands run on the caller's thread; task and blocking ones go to
 * their executor, where an escaping exception is logged and stops the program. Bodies must be
 * installed after construction.
 */
#include "commands/dispatcher.hpp"

#include <exception>
#include <limits>

#include "veilmark/common/json_decode.hpp"
#include "veilmark/core/agent/crash_handler.hpp"
#include "veilmark/core/log/log.hpp"

namespace veilmark::config {

const std::vector<CommandSpec>& command_table() {
    using enum CommandMode;
    // Built once and never changed, so the Row pointers and the spec references held by queued
    // jobs stay valid; a third field of true marks an optional argument.
    static const std::vector<CommandSpec> table = {
        {"load_config", Quick, {}},
        {"save_config", Blocking, {{"config", ArgType::AnyValue}}},
        {"list_windows", Blocking, {}},
        {"window_icons", Blocking, {{"paths", ArgType::StringList}}},
        {"show_all_windows", Blocking, {}},
        {"show_windows", Blocking, {{"hwnds", ArgType::I64List}}},
        {"hide_windows", Blocking, {{"hwnds", ArgType::I64List}}},
        {"freeze_pids", Blocking, {{"pids", ArgType::U32List}, {"enhanced", ArgType::Bool}, {"scope", ArgType::String}}},
        {"resume_pids", Blocking, {{"pids", ArgType::U32List}, {"enhanced", ArgType::Bool}, {"scope", ArgType::String}}},
        {"set_autostart", Blocking, {{"enabled", ArgType::Bool}, {"admin", ArgType::Bool}}},
        {"autostart_status", Blocking, {}},
        {"core_status", Blocking, {}},
        {"start_core", Blocking, {{"elevated", ArgType::Bool}}},
        {"restart_core", Blocking, {{"elevated", ArgType::Bool}}},
        {"quit_core", Blocking, {}},
        {"open_log_dir", Blocking, {}},
        {"open_program_dir", Blocking, {}},
        {"set_hotkeys_enabled", Blocking, {{"enabled", ArgType::Bool}}},
        {"start_key_capture", Quick, {}},
        {"stop_key_capture", Quick, {}},
        {"key_labels", Quick, {}},
        {"hotkey_taken", Quick, {{"combo", ArgType::String}}},
        {"pssuspend_available", Blocking, {}},
        {"power_stats", Blocking, {}},
        {"reset_power_stats", Blocking, {}},
        {"regex_breadth", Blocking, {{"patterns", ArgType::StringList}}},
        {"whitelist_builtins", Quick, {}},
        {"startup_action", Quick, {}},
        {"app_info", Quick, {}},
        {"backdrop_kind", Quick, {}},
        {"data_location", Quick, {}},
        {"open_external", Blocking, {{"url", ArgType::String}}},
        {"relvio_project_links", Task, {{"locale", ArgType::String, true}}},
        {"relvio_check_update", Task, {{"includePreview", ArgType::Bool}, {"locale", ArgType::String, true}}},
        {"relvio_announcements", Task, {{"limit", ArgType::U32}, {"locale", ArgType::String, true}}},
        {"relvio_feedback_options", Task, {}},
        {"relvio_submit_feedback", Task,
         {{"content", ArgType::String},
          {"rating", ArgType::U8, true},
          {"contact", ArgType::String},
          {"forwardToGithub", ArgType::Bool}}},
        {"relvio_upload_log", Task, {{"content", ArgType::String}}},
        {"current_session_log", Blocking, {}},
        {"analytics_track", Task, {{"event", ArgType::String}, {"props", ArgType::AnyValue, true}}},
        {"analytics_set_consent", Task, {{"granted", ArgType::Bool}}},
        {"analytics_flush", Task, {}},
    };
    return table;
}

namespace {

// Only validates: the value itself is kept as raw JSON and read again by CommandArgs.
std::expected<void, json::Error> check_type(ArgType type, const json::Value& value) {
    auto ok = [](auto result) -> std::expected<void, json::Error> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    switch (type) {
        case ArgType::Bool: return ok(json::read_bool(value));
        case ArgType::U8: return ok(json::read_u8(value));
        case ArgType::U32: return ok(json::read_u32(value));
        case ArgType::String: return ok(json::read_string(value));
        case ArgType::I64List: return ok(json::read_list<std::int64_t>(value, json::read_i64));
        case ArgType::U32List: return ok(json::read_list<std::uint32_t>(value, json::read_u32));
        case ArgType::StringList: return ok(json::read_list<std::string>(value, json::read_string));
        // AnyValue accepts everything, null included.
        case ArgType::AnyValue: return {};
    }
    return {};
}

std::string argument_error(std::string_view command, std::string_view arg, const json::Error& error) {
    return "命令 " + std::string(command) + " 的参数 " + std::string(arg) + " 无效: " + error.text();
}

}  // namespace

// Yields one slot per table argument, in table order, so bodies index them by position. For
// relvio_announcements with {"limit": 5} the slots are [5, none].
std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec, const json::Value& args) {
    std::vector<std::optional<json::Value>> values;
    values.reserve(spec.args.size());
    for (const ArgSpec& arg : spec.args) {
        // An arguments value that is not an object makes every argument absent.
        const json::Value* found = args.is_object() ? args.find(arg.name) : nullptr;
        if (arg.optional && (found == nullptr || found->is_null())) {
            values.emplace_back(std::nullopt);
            continue;
        }
        // A required argument that is absent fails before its type is checked.
        if (found == nullptr) return std::unexpected(argument_error(spec.name, arg.name, json::missing_field(arg.name)));
        // A null where a typed value is required fails the type check below.
        if (auto checked = check_type(arg.type, *found); !checked)
            return std::unexpected(argument_error(spec.name, arg.name, checked.error()));
        values.emplace_back(*found);
    }
    return CommandArgs(std::move(values));
}

Dispatcher::Dispatcher(Executor tasks, Executor blocking) : tasks_(std::move(tasks)), blocking_(std::move(blocking)) {
    // One row per table entry, in table order, with no body yet.
    for (const CommandSpec& spec : command_table()) rows_.push_back(Row{&spec, {}});
}

// A second install for the same name replaces the earlier body.
bool Dispatcher::install(std::string_view name, CommandBody body) {
    for (Row& row : rows_) {
        if (row.spec->name == name) {
            row.body = std::move(body);
            return true;
        }
    }
    return false;
}

// A successful answer passes unchanged; only error texts are masked.
Answer mask_error_text(Answer answer, std::string_view profile) {
    if (answer) return answer;
    return std::unexpected(log_detail::mask_user_profile(answer.error(), profile));
}

Answer mask_error_text(Answer answer) {
    if (answer) return answer;
    return std::unexpected(mask_user_profile(answer.error()));
}

namespace {

// Arguments are checked before the body's presence, so a call with bad arguments to an uninstalled
// command reports the arguments.
void answer_call(const CommandSpec& spec, const CommandBody& body, const json::Value& args, const Reply& reply) {
    auto read = read_command_args(spec, args);
    if (!read) {
        reply.send(std::unexpected(std::move(read.error())));
        return;
    }
    if (!body) {
        reply.send(std::unexpected("命令尚未提供: " + std::string(spec.name)));
        return;
    }
    // Every error the body returns is masked before it reaches the page.
    reply.send(mask_error_text(body(*read)));
}

}  // namespace

// Linear search by exact name; the first matching row wins.
bool Dispatcher::invoke(std::string_view name, const json::Value& args, const Reply& reply) {
    const Row* row = nullptr;
    for (const Row& candidate : rows_) {
        if (candidate.spec->name == name) {
            row = &candidate;
            break;
        }
    }
    if (row == nullptr) return false;
    const CommandSpec& spec = *row->spec;
    switch (spec.mode) {
        case CommandMode::Quick:
            answer_call(spec, row->body, args, reply);
            break;
        case CommandMode::Task:
            // The body, arguments and reply are copied into the job because the call returns
            // before it runs; spec is a reference into the static table.
            tasks_([&spec, body = row->body, args, reply] {
                run_task_body([&] { answer_call(spec, body, args, reply); });
            });
            break;
        case CommandMode::Blocking:
            blocking_([&spec, body = row->body, args, reply] {
                run_blocking_body([&] { answer_call(spec, body, args, reply); });
            });
            break;
    }
    return true;
}

namespace {

// A body's escaped exception is logged with its payload; then the program
// stops with the fatal message.
void run_guarded(const std::function<void()>& body, std::string_view log_prefix, std::string_view fatal_message) {
    // Each of the two catch branches logs the error and then calls fatal_crash, so the failure is
    // never passed to the reply.
    try {
        body();
    } catch (const std::exception& error) {
        VEILMARK_LOG_ERROR_AT(std::string(log_prefix) + error.what());
        fatal_crash(fatal_message);
    } catch (...) {
        // A payload that is not a std::exception is logged with a fixed placeholder text.
        VEILMARK_LOG_ERROR_AT(std::string(log_prefix) + std::string(kUnknownPanicPayload));
        fatal_crash(fatal_message);
    }
}

}  // namespace

// Used for jobs on the blocking executor, with their own log prefix and fatal message.
void run_blocking_body(const std::function<void()>& body) {
    run_guarded(body, "阻塞任务异常结束: ", kBlockingTaskFailed);
}

// Used for jobs on the task executor, with their own log prefix and fatal message.
void run_task_body(const std::function<void()>& body) { run_guarded(body, "异步任务异常结束: ", kAsyncTaskFailed); }

}  // namespace veilmark::config
