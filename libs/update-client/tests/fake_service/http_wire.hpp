// HTTP/1.1 on the wire for the fake update service: reading one request from
// the bytes received so far, and writing a reply head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace veilmark::fake_service {

struct Header {
    std::string name;   // as received / as sent
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// The first header with this name (compared without regard to case), or null.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name);

struct HttpRequest {
    std::string method;
    std::string target;   // the request line's target exactly as received
    std::string version;  // "HTTP/1.1"
    std::vector<Header> headers;  // in the order received, names as received
    std::string body;     // chunked bodies are joined

    [[nodiscard]] const std::string* header(std::string_view name) const {
        return find_header(headers, name);
    }
    // The client asked to close the connection after this exchange (or
    // spoke HTTP/1.0 without keep-alive).
    [[nodiscard]] bool wants_close() const;
    // The client waits for "100 Continue" before sending its body.
    [[nodiscard]] bool expects_continue() const;
};

// Bounds of what the reader accepts.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

enum class ReadStatus { NeedMore, Complete, Malformed };

struct ReadResult {
    ReadStatus status = ReadStatus::NeedMore;
    bool head_complete = false;  // the head is parsed (request holds it) even when NeedMore
    HttpRequest request;
    std::size_t consumed = 0;    // bytes of the buffer that the request took (Complete)
    std::string error;           // Malformed: why
};

// Reads the request at the start of `buffer`. Bodies come by Content-Length
// or chunked transfer coding; a request with neither has no body.
ReadResult read_request(std::string_view buffer);

// The path that a target names, without query and fragment: the target
// itself for origin form ("/a/b?x" -> "/a/b"), the path of the URL for
// absolute form ("http://host:1/a?x" -> "/a", "http://host" -> "/").
std::string target_path(std::string_view target);

// "<METHOD> <path>", the key that scripts are kept under.
std::string route_key(std::string_view method, std::string_view target);

// The standard reason phrase of a status ("OK", "Not Found"), or "Status".
std::string_view reason_phrase(int status);

// True for the statuses whose replies carry no body (1xx, 204, 304).
bool status_has_no_body(int status);

// "HTTP/1.1 <status> <reason>\r\n" + headers + Content-Length (unless the
// headers hold one or the status has no body) + "\r\n".
std::string reply_head(int status, const std::vector<Header>& headers, std::size_t content_length,
                       bool close_connection);

}  // namespace veilmark::fake_service
