// The command bridge between the page and the native side: the batches the
// page posts, and the one-shot reply of each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/common/json.hpp"

namespace veilmark::config {

// A call's outcome: a JSON value, or the error text the page's promise is
// rejected with.
using Answer = std::expected<json::Value, std::string>;

// The reply channel of one call. Copies share one channel; the first answer
// is delivered and every later one is ignored, so a call is answered exactly
// once whoever answers it.
class Reply {
public:
    using Sink = std::function<void(Answer)>;
    explicit Reply(Sink sink);

    // Delivers the answer unless the call was answered before; true when
    // this answer was the one delivered.
    bool send(Answer answer) const;
    [[nodiscard]] bool answered() const;

private:
    struct State {
        std::atomic<bool> answered{false};
        Sink sink;
    };
    std::shared_ptr<State> state_;
};

// One entry of a posted batch: a command call or a window operation.
struct BatchItem {
    std::uint64_t id = 0;
    bool is_window_op = false;
    std::string name;  // the command's name or the window operation
    json::Value args;  // always an object
};

// Reads a batch body: a JSON array of {"id":n,"cmd":"..","args":{..}} or
// {"id":n,"window":"..","args":{..}}; "args" may be absent (an empty
// object). Anything else is an error (the whole batch is refused).
std::expected<std::vector<BatchItem>, std::string> parse_batch(std::string_view body);

// The stream's reply message for a call: {"id":7,"ok":v} or {"id":7,"err":"text"}.
std::string reply_message(std::uint64_t id, const Answer& answer);

// Rejection texts of the bridge itself.
std::string unknown_command_text(std::string_view name);        // "未知命令: <name>"
std::string window_op_not_allowed_text(std::string_view op);     // "不允许的窗口操作: <op>"

}  // namespace veilmark::config
