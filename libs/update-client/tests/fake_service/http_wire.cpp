/*
 * Parses one HTTP/1.1 request from the front of a buffer that may hold only part of it, exactly
 * one request, or more than one, and writes reply heads. read_request finds the blank line that
 * ends the head, then splits the request line and the header fields, then reads a body that is
 * chunked, sized by Content-Length, or absent. Its result is NeedMore, Complete together with the
 * number of bytes consumed, or Malformed with a reason. Header names and connection tokens are
 * compared without ASCII case, and kMaxHeadBytes and kMaxBodyBytes limit what is accepted.
 */
#include "http_wire.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace veilmark::fake_service {

namespace {

// Folds only the ASCII letters A to Z and ignores the locale, which matches the case rules of HTTP
// tokens.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Only spaces and tabs are removed, the optional whitespace that HTTP allows around field values.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Does a comma-separated header value hold this token?
bool has_token(const std::string* value, std::string_view token) {
    // A missing header never holds a token.
    if (value == nullptr) return false;
    std::string_view rest = *value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // When there is no comma, substr(0, npos) takes the rest of the value. So "keep-alive,
        // Close" matches "close" on its second element.
        if (equals_ignoring_case(trim(rest.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

ReadResult malformed(std::string error) {
    ReadResult result;
    result.status = ReadStatus::Malformed;
    result.error = std::move(error);
    return result;
}

// Rejects empty text, a sign, trailing characters and values that overflow size_t. In base 16 both
// "1a" and "1A" give 26, but "0x1a" is rejected.
std::optional<std::size_t> parse_size(std::string_view text, int base) {
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Chunked body starting at `start`. Complete: the body and the end offset.
struct ChunkedBody {
    ReadStatus status = ReadStatus::NeedMore;
    std::string body;
    std::size_t end = 0;
    std::string error;
};

// The chunks are walked again from start on each call, so a body returned as NeedMore is thrown
// away. Example: "4\r\nWiki\r\n0\r\n\r\n" gives the body "Wiki" and an end just past the final
// CRLF.
ChunkedBody read_chunked(std::string_view buffer, std::size_t start) {
    ChunkedBody result;
    std::size_t at = start;
    for (;;) {
        const auto line_end = buffer.find("\r\n", at);
        if (line_end == std::string_view::npos) return result;
        std::string_view size_text = buffer.substr(at, line_end - at);
        // Chunk extensions after ';' are dropped before the size is parsed.
        size_text = trim(size_text.substr(0, size_text.find(';')));
        const auto size = parse_size(size_text, 16);
        // The single size is checked first, which keeps the running sum from overflowing. The sum
        // then caps the joined body at kMaxBodyBytes.
        if (!size || *size > kMaxBodyBytes || result.body.size() + *size > kMaxBodyBytes) {
            result.status = ReadStatus::Malformed;
            result.error = "bad chunk size";
            return result;
        }
        at = line_end + 2;
        if (*size == 0) {
            // Trailer fields up to an empty line.
            for (;;) {
                const auto trailer_end = buffer.find("\r\n", at);
                if (trailer_end == std::string_view::npos) return result;
                // Trailer lines are skipped, not kept. The first empty line ends the message.
                const bool empty = trailer_end == at;
                at = trailer_end + 2;
                if (empty) break;
            }
            result.status = ReadStatus::Complete;
            result.end = at;
            return result;
        }
        // Waits until the chunk data and its CRLF have both arrived.
        if (buffer.size() < at + *size + 2) return result;
        if (buffer.substr(at + *size, 2) != "\r\n") {
            result.status = ReadStatus::Malformed;
            result.error = "chunk without its line end";
            return result;
        }
        result.body.append(buffer.substr(at, *size));
        at += *size + 2;
    }
}

}  // namespace

// Does a linear scan and returns the first match. Later duplicates are never returned.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& header : headers) {
        if (equals_ignoring_case(header.name, name)) return &header.value;
    }
    return nullptr;
}

// For example, HTTP/1.0 without a Connection header gives true, and HTTP/1.1 with "keep-alive,
// close" also gives true.
bool HttpRequest::wants_close() const {
    const std::string* connection = header("Connection");
    if (has_token(connection, "close")) return true;
    if (version == "HTTP/1.0") return !has_token(connection, "keep-alive");
    return false;
}

bool HttpRequest::expects_continue() const {
    const std::string* expect = header("Expect");
    return expect != nullptr && equals_ignoring_case(trim(*expect), "100-continue");
}

ReadResult read_request(std::string_view buffer) {
    // Empty lines before a request line are tolerated (RFC 9112 2.2).
    std::size_t start = 0;
    while (buffer.substr(start, 2) == "\r\n") start += 2;

    const auto head_end = buffer.find("\r\n\r\n", start);
    if (head_end == std::string_view::npos) {
        // An unfinished head that is already over the limit is rejected now, so buffer cannot grow
        // without bound while it waits for the blank line.
        if (buffer.size() - start > kMaxHeadBytes) return malformed("request head too large");
        return {};
    }
    // head_end and start are offsets into buffer, so the limit counts from the first byte after
    // the skipped empty lines.
    if (head_end - start > kMaxHeadBytes) return malformed("request head too large");

    ReadResult result;
    HttpRequest& request = result.request;
    std::string_view head = buffer.substr(start, head_end - start);

    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    // The request line needs two different spaces and must not begin with one: "GET /a HTTP/1.1"
    // passes, "GET /a" does not.
    if (first_space == std::string_view::npos || first_space == last_space || first_space == 0) {
        return malformed("bad request line");
    }
    request.method = std::string(line.substr(0, first_space));
    request.target = std::string(line.substr(first_space + 1, last_space - first_space - 1));
    request.version = std::string(line.substr(last_space + 1));
    // The target lies between the first and the last space. A line with more than two spaces
    // therefore leaves a space in the target and is rejected.
    if (request.target.empty() || request.target.find(' ') != std::string::npos ||
        !request.version.starts_with("HTTP/1.")) {
        return malformed("bad request line");
    }

    // A head made only of the request line has no header fields.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return malformed("bad header line");
        const std::string_view name = field.substr(0, colon);
        // A name with whitespace, such as "Host :", is rejected instead of being stored.
        if (name.find_first_of(" \t") != std::string_view::npos) return malformed("bad header name");
        request.headers.push_back({std::string(name), std::string(trim(field.substr(colon + 1)))});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // This is set before the body is read, so serve can answer Expect while the body is still
    // missing.
    result.head_complete = true;

    // body_start is absolute within buffer, so consumed also covers any empty lines that were
    // skipped.
    const std::size_t body_start = head_end + 4;
    // When a request has both, chunked coding wins and Content-Length is ignored.
    if (has_token(request.header("Transfer-Encoding"), "chunked")) {
        ChunkedBody chunked = read_chunked(buffer, body_start);
        if (chunked.status == ReadStatus::Malformed) return malformed(chunked.error);
        if (chunked.status == ReadStatus::NeedMore) return result;
        request.body = std::move(chunked.body);
        result.consumed = chunked.end;
    } else if (const std::string* length_text = request.header("Content-Length")) {
        const auto length = parse_size(trim(*length_text), 10);
        if (!length) return malformed("bad Content-Length");
        if (*length > kMaxBodyBytes) return malformed("body too large");
        if (buffer.size() - body_start < *length) return result;
        request.body = std::string(buffer.substr(body_start, *length));
        result.consumed = body_start + *length;
    } else {
        // A request with neither header has an empty body and ends at the blank line.
        result.consumed = body_start;
    }
    result.status = ReadStatus::Complete;
    return result;
}

std::string target_path(std::string_view target) {
    std::string_view path = target;
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (starts_with_ignoring_case(target, scheme)) {
            const std::string_view after = target.substr(scheme.size());
            const auto path_start = after.find_first_of("/?#");
            path = path_start == std::string_view::npos ? std::string_view{} : after.substr(path_start);
            break;
        }
    }
    path = path.substr(0, path.find_first_of("?#"));
    return path.empty() ? std::string("/") : std::string(path);
}

std::string route_key(std::string_view method, std::string_view target) {
    return std::string(method) + " " + target_path(target);
}

// Unlisted codes get "Status": 418 gives "418 Status".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

bool status_has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Content-Length and Connection headers that the caller supplies are never duplicated. For
// example, (204, {}, 0, true) gives "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n".
std::string reply_head(int status, const std::vector<Header>& headers, std::size_t content_length,
                       bool close_connection) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
    for (const Header& header : headers) head += header.name + ": " + header.value + "\r\n";
    if (!status_has_no_body(status) && find_header(headers, "Content-Length") == nullptr) {
        head += "Content-Length: " + std::to_string(content_length) + "\r\n";
    }
    if (close_connection && find_header(headers, "Connection") == nullptr) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

}  // namespace veilmark::fake_service
