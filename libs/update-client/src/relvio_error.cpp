/*
 * Makes the error values of the update-service client and turns them into text for the user. Every
 * factory except http goes through of, which strips user information from any address in the
 * detail; http stores its message, status and parsed body as given. relvio_error_text gives a
 * Chinese message for each kind, and relvio_error_message pulls the service's own message out of
 * an error reply body.
 */
#include "veilmark/update_client/relvio_error.hpp"

#include <utility>

#include "veilmark/update_client/service_url.hpp"

namespace veilmark::update_client {

// The message is stored without passing through without_userinfo, unlike the details made by of.
RelvioError RelvioError::http(std::uint16_t status, std::string message, std::optional<json::Value> body) {
    RelvioError error;
    error.kind = Kind::Http;
    error.status = status;
    error.detail = std::move(message);
    error.body = std::move(body);
    return error;
}

// Request and decode route through of, so their descriptions also lose any user information.
RelvioError RelvioError::request(std::string description) { return of(Kind::Request, std::move(description)); }

RelvioError RelvioError::decode(std::string description) { return of(Kind::Decode, std::move(description)); }

RelvioError RelvioError::of(Kind kind, std::string detail) {
    RelvioError error;
    error.kind = kind;
    // These texts reach the page, the log and error reports: no address in
    // them keeps its user information (a proxy's or the service's password).
    error.detail = without_userinfo(detail);
    return error;
}

// Http puts the status in brackets before the detail, so 503 with "busy" gives "[503] busy". The
// last four kinds ignore the detail, and a value outside the listed kinds falls through to the
// bare detail.
std::string relvio_error_text(const RelvioError& error) {
    using Kind = RelvioError::Kind;
    switch (error.kind) {
        case Kind::Http: return "[" + std::to_string(error.status) + "] " + error.detail;
        case Kind::Request: return "请求未能完成：" + error.detail;
        case Kind::Decode: return "响应解析失败：" + error.detail;
        case Kind::Encode: return "请求体序列化失败：" + error.detail;
        case Kind::InvalidBaseUrl: return "base_url 不合法：" + error.detail;
        case Kind::InvalidUserAgent: return "User-Agent 不合法：" + error.detail;
        case Kind::MissingToken: return "缺少凭据：请先设置 token";
        case Kind::MissingProjectKey:
            return "未设置 project_key：请在创建客户端时传入，或调用 set_project_key()";
        case Kind::ContactRequired: return "转发到 GitHub Issue 需要联系方式：请先填写 contact";
        case Kind::NoDistinctId:
            return "没有可用的匿名标识：事件采集未启用或已退出。可显式传入 distinct_id";
    }
    return error.detail;
}

// A string message is returned as is. An array is joined with "; ", and non-string elements are
// written as compact JSON, so ["a", 3] gives "a; 3". A missing or non-object body, a missing
// message, an empty array or any other type gives none, and the caller falls back to its own text.
std::optional<std::string> relvio_error_message(const json::Value* body) {
    if (body == nullptr || !body->is_object()) return std::nullopt;
    const json::Value* message = body->find("message");
    if (message == nullptr) return std::nullopt;
    if (message->is_string()) return message->as_string();
    if (!message->is_array() || message->as_array().empty()) return std::nullopt;
    std::string joined;
    bool first = true;
    for (const json::Value& element : message->as_array()) {
        if (!first) joined += "; ";
        first = false;
        joined += element.is_string() ? element.as_string() : json::write_compact(element);
    }
    return joined;
}

}  // namespace veilmark::update_client
