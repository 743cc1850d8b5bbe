/*
 * Implements the bridge: Reply keeps one shared state, so every copy sees the same answered flag.
 * parse_batch turns a posted JSON body into BatchItems and refuses the whole batch at the first
 * bad entry. reply_message and the text helpers build what goes back to the page.
 */
#include "shell/bridge.hpp"

namespace veilmark::config {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

bool Reply::send(Answer answer) const {
    // exchange sets the flag and returns its previous value in one atomic step, so of concurrent
    // senders exactly one sees false and delivers.
    if (state_->answered.exchange(true)) return false;
    // With an empty sink the call is still marked answered; the answer is simply dropped.
    if (state_->sink) state_->sink(std::move(answer));
    return true;
}

bool Reply::answered() const { return state_->answered.load(); }

std::expected<std::vector<BatchItem>, std::string> parse_batch(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return std::unexpected("批次不是 JSON: " + parsed.error().text());
    if (!parsed->is_array()) return std::unexpected(std::string("批次不是数组"));
    std::vector<BatchItem> items;
    for (const json::Value& entry : parsed->as_array()) {
        if (!entry.is_object()) return std::unexpected(std::string("批次项不是对象"));
        BatchItem item;
        const json::Value* id = entry.find("id");
        // The id must be present, must be a number, and must be of the Unsigned kind; any other
        // kind refuses the batch.
        if (id == nullptr || !id->is_number() || id->as_number().kind != json::Number::Kind::Unsigned)
            return std::unexpected(std::string("批次项缺少有效的 id"));
        item.id = id->as_number().u;
        const json::Value* cmd = entry.find("cmd");
        const json::Value* window = entry.find("window");
        // Having both fields, or neither, is refused: {"id":1,"cmd":"x","window":"y"} fails here.
        if ((cmd == nullptr) == (window == nullptr))
            return std::unexpected(std::string("批次项必须恰好有 cmd 或 window 之一"));
        const json::Value* name = cmd != nullptr ? cmd : window;
        if (!name->is_string()) return std::unexpected(std::string("批次项的名称不是字符串"));
        item.is_window_op = window != nullptr;
        item.name = name->as_string();
        const json::Value* args = entry.find("args");
        if (args == nullptr) {
            // Absent args become an empty object, so every item carries an object.
            item.args = json::make_object();
        } else if (args->is_object()) {
            item.args = *args;
            json::keep_last_duplicates(item.args);
        } else {
            return std::unexpected(std::string("批次项的 args 不是对象"));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Exactly one of "ok" and "err" is added after "id": id 7 with error "x" gives {"id":7,"err":"x"},
// written compactly.
std::string reply_message(std::uint64_t id, const Answer& answer) {
    json::Value message = json::make_object();
    message.add("id", json::Value(id));
    if (answer) {
        message.add("ok", *answer);
    } else {
        message.add("err", json::Value(answer.error()));
    }
    return json::write_compact(message);
}

std::string unknown_command_text(std::string_view name) { return "未知命令: " + std::string(name); }

std::string window_op_not_allowed_text(std::string_view op) { return "不允许的窗口操作: " + std::string(op); }

}  // namespace veilmark::config
