// The command dispatcher: the one native entry point of the page's command
// calls. It picks the command by exact name from the fixed table, reads the
// arguments and runs the body inline (quick), on the task pool (task) or on
// the blocking pool (blocking); each call is answered exactly once, in
// completion order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::config {

enum class CommandMode : std::uint8_t { Quick, Task, Blocking };

enum class ArgType : std::uint8_t {
    Bool,
    U8,
    U32,
    String,
    I64List,
    U32List,
    StringList,
    AnyValue,  // any JSON value, null included
};

struct ArgSpec {
    std::string_view name;
    ArgType type;
    bool optional = false;  // absent or null mean "none"
};

struct CommandSpec {
    std::string_view name;
    CommandMode mode;
    std::vector<ArgSpec> args;
};

// The 42 commands in their matching order.
const std::vector<CommandSpec>& command_table();

// The arguments of one call, read and checked, in the command's order; an
// optional argument that was absent or null is none.
class CommandArgs {
public:
    explicit CommandArgs(std::vector<std::optional<json::Value>> values) : values_(std::move(values)) {}
    [[nodiscard]] const std::optional<json::Value>& at(std::size_t index) const { return values_.at(index); }
    [[nodiscard]] bool boolean(std::size_t index) const { return values_.at(index)->as_bool(); }
    [[nodiscard]] const std::string& text(std::size_t index) const { return values_.at(index)->as_string(); }

private:
    std::vector<std::optional<json::Value>> values_;
};

// Reads the call's arguments object as the command's table entry describes it. The error names the command
// and the argument and gives the JSON reader's reason.
std::expected<CommandArgs, std::string> read_command_args(const CommandSpec& spec, const json::Value& args);

using CommandBody = std::function<Answer(const CommandArgs&)>;

// An error text the page may show and put into an error report: the user's
// profile folder in it masked as "%USERPROFILE%", as the log does. The first
// form masks the current user's folder.
Answer mask_error_text(Answer answer);
Answer mask_error_text(Answer answer, std::string_view profile);
// Runs a job elsewhere (a pool) and returns at once.
using Executor = std::function<void(std::function<void()>)>;

class Dispatcher {
public:
    Dispatcher(Executor tasks, Executor blocking);

    // Gives a command of the table its body; false for a name not in it.
    bool install(std::string_view name, CommandBody body);

    // Routes one call. False (and no answer) for a name outside the table;
    // the bridge then rejects the call itself. A command of the table whose
    // body is not installed is answered with an error.
    bool invoke(std::string_view name, const json::Value& args, const Reply& reply);

private:
    struct Row {
        const CommandSpec* spec;
        CommandBody body;
    };
    Executor tasks_;
    Executor blocking_;
    std::vector<Row> rows_;
};

// Runs a blocking body on a pool thread. An exception escaping the body is a
// fault of the program: it is logged with its place and the program stops
// with "阻塞任务执行失败".
void run_blocking_body(const std::function<void()>& body);

inline constexpr std::string_view kBlockingTaskFailed = "阻塞任务执行失败";

// The same for a task body (the service and analytics commands), which
// stops the program with "异步任务执行失败".
void run_task_body(const std::function<void()>& body);

inline constexpr std::string_view kAsyncTaskFailed = "异步任务执行失败";

}  // namespace veilmark::config
