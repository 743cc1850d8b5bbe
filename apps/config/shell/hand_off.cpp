/*
 * Encodes and decodes the JSON message that carries a second start's arguments and working folder
 * to the running settings program. It also maps those arguments to page events or to a startup
 * action.
 */
#include "shell/hand_off.hpp"

#include <algorithm>

#include "veilmark/common/json.hpp"
#include "veilmark/common/json_decode.hpp"

namespace veilmark::config {

std::expected<std::string, std::string> encode_hand_off(const HandOff& hand_off) {
    json::Value message = json::make_object();
    json::Value args = json::make_array();
    for (const std::string& arg : hand_off.args) args.push(json::Value(arg));
    message.add("args", std::move(args));
    message.add("cwd", json::Value(hand_off.cwd));
    std::string text = json::write_compact(message);
    if (text.size() > kHandOffMaxBytes) return std::unexpected(std::string("命令行过长，无法交给已运行的设置程序"));
    return text;
}

std::expected<HandOff, std::string> decode_hand_off(std::uint32_t magic, std::string_view bytes) {
    if (magic != kHandOffMagic) return std::unexpected(std::string("交接消息标记不符"));
    // The size is checked before parsing, so an oversized message is refused without being parsed.
    if (bytes.size() > kHandOffMaxBytes) return std::unexpected(std::string("交接消息过大"));
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string("交接消息不是 JSON 对象"));
    HandOff hand_off;
    const json::Value* args = parsed->find("args");
    if (args == nullptr) return std::unexpected(std::string("交接消息缺少 args"));
    auto list = json::read_list<std::string>(*args, json::read_string);
    if (!list) return std::unexpected("交接消息的 args 无效: " + list.error().text());
    hand_off.args = std::move(*list);
    // A missing or non-string cwd is not an error and leaves cwd empty, while a missing or invalid
    // args fails the whole message.
    if (const json::Value* cwd = parsed->find("cwd"); cwd != nullptr && cwd->is_string()) hand_off.cwd = cwd->as_string();
    return hand_off;
}

std::vector<std::string> hand_off_events(const std::vector<std::string>& args) {
    std::vector<std::string> events;
    auto has = [&](std::string_view word) { return std::ranges::find(args, word) != args.end(); };
    if (has("restore")) events.emplace_back("open-restore");
    if (has("about")) events.emplace_back("open-about");
    return events;
}

std::string startup_action_of(const std::vector<std::string>& args) {
    // Starting at index 1 skips the program path, whereas hand_off_events searches every argument,
    // the first included.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "restore" || args[i] == "about") return args[i];
    return {};
}

}  // namespace veilmark::config
