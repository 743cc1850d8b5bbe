// The HTTP transport of the Windows build: WinHTTP, TLS from the system,
// one time limit over the whole exchange, and proxies from the environment
// (or the system's proxy settings when the environment names none).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "veilmark/core/platform/win32.hpp"
#include "veilmark/update_client/http_transport.hpp"
#include "veilmark/update_client/service_url.hpp"
#include "veilmark/update_client/transport_outcomes.hpp"
#include "win/winhttp_handle.hpp"

namespace veilmark::update_client {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = TransportFailure::Kind;

// The most bytes asked of WinHttpReadData in one call. read_body reuses one buffer of this size
// for the whole reply.
constexpr std::size_t kReadChunk = 16 * 1024;

// Header text as WinHTTP takes it: each byte one UTF-16 unit, so bytes
// 0x80-0xFF of a value go out unchanged.
std::wstring header_units(std::string_view text) {
    // Each byte becomes its own unit, so UTF-8 text is not decoded: "é" as 0xC3 0xA9 goes out as
    // the two units U+00C3 U+00A9. The cast through unsigned char keeps bytes above 0x7F from
    // sign-extending.
    std::wstring units;
    units.reserve(text.size());
    for (const char c : text) units += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return units;
}

// Gives a readable phrase for the codes WinHTTP and Winsock report most often; any other code gets
// the generic text. Callers append the number themselves.
std::string code_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was closed";
        case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection could not be established";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's reply is not valid HTTP";
        case ERROR_WINHTTP_INVALID_URL: return "the address is not valid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address has an unknown scheme";
        case WSAECONNRESET: return "the connection was reset";
        case WSAETIMEDOUT: return "the operation timed out";
        case WSAECONNREFUSED: return "the connection was refused";
        default: return "WinHTTP error";
    }
}

// open_sessions must succeed before send is called; make_system_transport keeps that order. send
// then picks the session that matches the request's proxy.
class WinHttpTransport final : public HttpTransport {
public:
    explicit WinHttpTransport(ProxyEnvironment proxies) : proxies_(std::move(proxies)) {}

    std::expected<void, std::string> open_sessions();
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) override;

private:
    // Gives null when the proxy's address has no session opened. run turns that into a "no session
    // for its proxy" failure instead of calling WinHTTP.
    HINTERNET session_for(const std::optional<ProxyServer>& proxy) const {
        if (!proxy) return direct_.get();
        const auto found = proxied_.find(proxy->address());
        return found == proxied_.end() ? nullptr : found->second.get();
    }

    ProxyEnvironment proxies_;
    WinHttpHandle direct_;                          // no proxy, or the system's proxy settings
    // Keyed by address, so an http and an https proxy with the same address share one session;
    // open_sessions skips an address it already has.
    std::map<std::string, WinHttpHandle> proxied_;  // one session per proxy address
};

// One request from opening to the last body byte.
class Exchange {
public:
    // The request is held by reference, so the Exchange must not outlive it; send creates it and
    // runs it within one call.
    Exchange(const HttpRequest& request, Clock::time_point deadline) : request_(request), deadline_(deadline) {}

    std::expected<HttpResponse, TransportFailure> run(HINTERNET session, const std::optional<ProxyServer>& proxy);

private:
    // The deadline is checked before the code: any WinHTTP error after the limit has passed is
    // reported as TimedOut. With a 5000 ms limit it reads "the request took longer than 5000 ms
    // (error N)".
    TransportFailure failure(DWORD code, bool head_received) const {
        TransportFailure out;
        out.head_received = head_received;
        if (Clock::now() >= deadline_) {
            out.kind = Kind::TimedOut;
            out.description = "the request took longer than " + limit_text() + " (error " + std::to_string(code) + ")";
        } else {
            out.kind = failure_kind_for_code(code);
            out.description = code_text(code) + " (error " + std::to_string(code) + ")";
        }
        out.description = "error sending request for url (" + shown_url() + "): " + out.description;
        return out;
    }
    // GetLastError is read inside the return expression itself, so no call between the failing
    // WinHTTP call and this one can change the code.
    TransportFailure last_failure(bool head_received) const { return failure(GetLastError(), head_received); }
    // Used when the deadline has passed before a WinHTTP call was made, so there is no error code
    // to show.
    TransportFailure out_of_time(bool head_received) const {
        return {Kind::TimedOut,
                "error sending request for url (" + shown_url() + "): the request took longer than " + limit_text(),
                head_received};
    }
    // Reached only after the head was read, either from Content-Length or from counting body
    // bytes, so head_received is always true.
    TransportFailure too_large() const {
        return {Kind::ReplyTooLarge,
                "error reading the reply of url (" + shown_url() + "): the body is longer than " +
                    std::to_string(kMaxReplyBytes) + " bytes",
                true};
    }
    // The address as texts show it: without user information.
    std::string shown_url() const { return without_userinfo(request_.url); }
    // Shows the whole limit of the request, not the part that was left when the failure happened.
    std::string limit_text() const { return std::to_string(request_.timeout.count()) + " ms"; }

    // Every time-out of the handle set to what is left of the limit; false
    // when nothing is left.
    bool limit_to_remaining(HINTERNET handle) const;
    std::expected<void, TransportFailure> send_and_receive(HINTERNET handle, const std::optional<ProxyServer>& proxy);
    std::expected<void, TransportFailure> read_head(HINTERNET handle, HttpResponse& response) const;
    std::expected<void, TransportFailure> read_body(HINTERNET handle, std::string& body) const;

    const HttpRequest& request_;
    Clock::time_point deadline_;
};

// Called before each send, receive and data query, so each step gets only what remains. For
// example, 1200 ms left and a connect_timeout of 300 ms sets resolve, send and receive to 1200 ms
// and connect to 300 ms.
bool Exchange::limit_to_remaining(HINTERNET handle) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return false;
    // WinHttpSetTimeouts takes an int, so a longer remainder is clamped to INT_MAX.
    const int remaining = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    int connect = remaining;
    // The connect time-out can only lower the connect limit, never raise it past what is left. A
    // value of 0 or less still becomes 1 ms.
    if (request_.connect_timeout && request_.connect_timeout->count() < connect) {
        connect = static_cast<int>(std::max<std::int64_t>(1, request_.connect_timeout->count()));
    }
    // The arguments are, in order, the resolve, connect, send and receive time-outs.
    WinHttpSetTimeouts(handle, remaining, connect, remaining, remaining);
    // Some WinHTTP implementations wait for the reply's head without the
    // receive time-out above; this option bounds that wait as well.
    DWORD response_limit = static_cast<DWORD>(remaining);
    WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_limit, sizeof response_limit);
    return true;
}

std::expected<void, TransportFailure> Exchange::send_and_receive(HINTERNET handle,
                                                                 const std::optional<ProxyServer>& proxy) {
    // A local empty string gives body something valid to refer to when the request carries none.
    const std::string empty;
    const std::string& body = request_.body ? *request_.body : empty;
    // Dereferences proxy and username without a check. Both callers test proxy and proxy->username
    // first.
    const auto give_proxy_credentials = [&] {
        const std::wstring user = string_to_wide(*proxy->username);
        const std::wstring password = string_to_wide(proxy->password.value_or(std::string()));
        return WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                                     password.c_str(), nullptr) != FALSE;
    };
    // Given ahead, WinHTTP answers the proxy's Basic challenge by itself (or
    // sends them at once); the loop below answers it where it does not.
    if (proxy && proxy->username) give_proxy_credentials();
    // Limits the loop to one answered challenge: a second 407 ends the loop and goes to the caller
    // as the reply.
    bool answered_proxy_challenge = false;
    for (;;) {
        if (!limit_to_remaining(handle)) return std::unexpected(out_of_time(false));
        // Total length and optional length are equal, so the whole body goes out with this call.
        // An empty body passes WINHTTP_NO_REQUEST_DATA.
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
            return std::unexpected(last_failure(false));
        }
        if (!limit_to_remaining(handle)) return std::unexpected(out_of_time(false));
        if (!WinHttpReceiveResponse(handle, nullptr)) return std::unexpected(last_failure(false));

        DWORD status = 0;
        DWORD size = sizeof status;
        // The return value is ignored: on failure status stays 0, the loop ends, and read_head
        // queries the status again and reports the failure there.
        WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX);
        // Any status but 407, or a 407 that was already answered or that came with no credentials,
        // counts as success. The 407 is then read like any other reply.
        if (status != HTTP_STATUS_PROXY_AUTH_REQ || answered_proxy_challenge || !proxy || !proxy->username) return {};
        // The proxy asks for the credentials its address carried: answer once
        // with Basic when it offers that, else the 407 goes to the caller.
        DWORD supported = 0, first = 0, target = 0;
        // A proxy that does not offer Basic gets no retry, and its 407 becomes the answer.
        if (!WinHttpQueryAuthSchemes(handle, &supported, &first, &target) || (supported & WINHTTP_AUTH_SCHEME_BASIC) == 0) {
            return {};
        }
        // When the credentials cannot be set, the 407 already received is returned as it is.
        if (!give_proxy_credentials()) return {};
        answered_proxy_challenge = true;
    }
}

std::expected<void, TransportFailure> Exchange::read_head(HINTERNET handle, HttpResponse& response) const {
    DWORD status = 0;
    DWORD size = sizeof status;
    // A failure here counts as after the head, since WinHttpReceiveResponse has already succeeded.
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(last_failure(true));
    }
    response.status = static_cast<std::uint16_t>(status);

    DWORD bytes = 0;
    // The first call passes no buffer only to learn the size in bytes. It fails by design, so its
    // result is not checked.
    WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
    // With no raw headers the response keeps its status and an empty header list.
    if (bytes == 0) return {};
    // One unit more than the reported size leaves room for the terminating null. resize then trims
    // to the length the second call reports.
    std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        // If the second query fails, the status is still returned and the headers stay empty; this
        // is not treated as an error.
        return {};
    }
    raw.resize(bytes / sizeof(wchar_t));
    const std::string text = wide_to_string(raw);
    // For "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n": start is 15, the line from 17 to
    // 41 gives one header, and the blank line at 43 has no colon. The loop stops when 45 < 45 is
    // false.
    std::size_t start = text.find("\r\n");  // after the status line
    while (start != std::string::npos && start + 2 < text.size()) {
        start += 2;
        const std::size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Lines with no colon, such as the final blank line, are skipped. Spaces and tabs are
        // stripped only before the value, not after it.
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
            // Headers keep their order, and repeated names are all kept.
            response.headers.push_back({line.substr(0, colon), line.substr(value)});
        }
        start = end;
    }
    return {};
}

std::expected<void, TransportFailure> Exchange::read_body(HINTERNET handle, std::string& body) const {
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        if (!limit_to_remaining(handle)) return std::unexpected(out_of_time(true));
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(handle, &available)) return std::unexpected(last_failure(true));
        // Zero available bytes means the body has ended.
        if (available == 0) return {};
        // Never more than one byte past the limit is taken in.
        available = static_cast<DWORD>(std::min<std::size_t>({available, chunk.size(), kMaxReplyBytes + 1 - body.size()}));
        DWORD read = 0;
        if (!WinHttpReadData(handle, chunk.data(), available, &read)) return std::unexpected(last_failure(true));
        // A successful read of zero bytes also ends the body.
        if (read == 0) return {};
        body.append(chunk.data(), read);
        if (body.size() > kMaxReplyBytes) return std::unexpected(too_large());
    }
}

// Whether the reply announces a body longer than the limit.
bool announces_too_much(const HttpResponse& response) {
    const HttpHeader* announced = find_header(response.headers, "Content-Length");
    if (announced == nullptr) return false;
    std::uint64_t length = 0;
    const std::string& text = announced->value;
    // Only plain decimal digits are read. A value such as "12abc", a sign or leading space is not
    // counted as an announcement, and read_body's own count still enforces the limit.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // A length too large to read is too large.
    if (error == std::errc::result_out_of_range) return true;
    return error == std::errc{} && end == text.data() + text.size() && length > kMaxReplyBytes;
}

std::expected<HttpResponse, TransportFailure> Exchange::run(HINTERNET session, const std::optional<ProxyServer>& proxy) {
    // Failures found before anything is sent: Kind::Other, no head, and wording that says
    // "building" rather than "sending".
    const auto unusable = [&](std::string why) {
        return std::unexpected(TransportFailure{Kind::Other, "error building request for url (" + shown_url() + "): " + why, false});
    };
    if (session == nullptr) return unusable("no session for its proxy");

    std::wstring url = string_to_wide(request_.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Lengths of -1 make WinHttpCrackUrl point into url instead of copying, so the parts are valid
    // only while url lives and are not null-terminated.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return unusable(code_text(GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return unusable("only http and https are supported");
    }
    // The host is copied by length, since the pointer is not null-terminated.
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";

    // A new connection is made per request and closed when run returns. handle is declared after
    // it, so the request handle is closed first.
    WinHttpHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
    if (!connection) return std::unexpected(last_failure(false));
    const std::wstring verb = string_to_wide(http_method_name(request_.method));
    WinHttpHandle handle(WinHttpOpenRequest(connection.get(), verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                            WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) return std::unexpected(last_failure(false));
    // A redirect would send the request again, body included, to whatever
    // address the reply names: the 3xx reply is the answer instead.
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects)) {
        return unusable("redirects cannot be turned off");
    }

    std::wstring headers;
    // Each header is sent as "Name: value\r\n". ADD together with REPLACE adds a header or
    // replaces one of the same name already on the request.
    for (const HttpHeader& header : request_.headers) headers += header_units(header.name + ": " + header.value) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return unusable("a header cannot be sent");
    }

    if (auto sent = send_and_receive(handle.get(), proxy); !sent) return std::unexpected(std::move(sent.error()));
    HttpResponse response;
    if (auto head = read_head(handle.get(), response); !head) return std::unexpected(std::move(head.error()));
    // HEAD replies have no body, so neither the length check nor the read runs for them.
    if (request_.method != HttpMethod::Head) {
        // Refuses before reading any body byte when Content-Length alone already exceeds the
        // limit.
        if (announces_too_much(response)) return std::unexpected(too_large());
        if (auto body = read_body(handle.get(), response.body); !body) return std::unexpected(std::move(body.error()));
    }
    return response;
}

std::expected<void, std::string> WinHttpTransport::open_sessions() {
    // Every session is opened with an empty user-agent string.
    const auto open = [](DWORD access, const std::wstring& proxy) {
        return WinHttpHandle(WinHttpOpen(L"", access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    };
    if (proxies_.any_set()) {
        // The environment decides: hosts it sends through no proxy go direct.
        direct_ = open(WINHTTP_ACCESS_TYPE_NO_PROXY, {});
        // http, https and all may name the same address; the contains check opens only one session
        // for it.
        for (const std::optional<ProxyServer>* proxy : {&proxies_.http, &proxies_.https, &proxies_.all}) {
            if (!*proxy || proxied_.contains((*proxy)->address())) continue;
            WinHttpHandle session = open(WINHTTP_ACCESS_TYPE_NAMED_PROXY, string_to_wide((*proxy)->address()));
            // One named session that cannot open fails the whole setup. Sessions already opened
            // stay in proxied_ and are closed with the transport.
            if (!session) return std::unexpected("WinHTTP cannot start: " + last_os_error().text());
            proxied_.emplace((*proxy)->address(), std::move(session));
        }
    } else {
        // The automatic proxy setting is tried first, and the default setting is used if it cannot
        // open.
        direct_ = open(WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, {});
        if (!direct_) direct_ = open(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {});
    }
    // Both branches need direct_: with the environment set, it serves hosts that go through no
    // proxy.
    if (!direct_) return std::unexpected("WinHTTP cannot start: " + last_os_error().text());
    return {};
}

std::expected<HttpResponse, TransportFailure> WinHttpTransport::send(const HttpRequest& request) {
    // The deadline is fixed once, so connecting, sending, any 407 retry, the head and the body all
    // share one limit.
    const Clock::time_point deadline = Clock::now() + request.timeout;
    // Without proxy variables the proxy is always empty, and the direct_ session applies the
    // system's proxy settings.
    const std::optional<ProxyServer> proxy = proxies_.any_set() ? proxy_for_url(proxies_, request.url) : std::nullopt;
    Exchange exchange(request, deadline);
    return exchange.run(session_for(proxy), proxy);
}

}  // namespace

// The transport is handed out only after its sessions are open, and the open failure's text is
// passed through unchanged.
std::expected<std::shared_ptr<HttpTransport>, std::string> make_system_transport(const TransportSettings& settings) {
    auto transport = std::make_shared<WinHttpTransport>(settings.proxies);
    if (auto opened = transport->open_sessions(); !opened) return std::unexpected(std::move(opened.error()));
    return transport;
}

}  // namespace veilmark::update_client
