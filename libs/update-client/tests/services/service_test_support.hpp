// Shared pieces of the service operation tests: a transport that answers
// from a script and records what it was sent, and clients over it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/http_transport.hpp"
#include "veilmark/update_client/relvio_client.hpp"

namespace veilmark::update_client::testing {

inline constexpr std::string_view kBaseUrl = "https://svc.example/api/v1";
inline constexpr std::string_view kKeyPath = "https://svc.example/api/v1/public/oskvell%2Dveilmark";

class ScriptedTransport : public HttpTransport {
public:
    // Queues a reply; when the queue is empty every request is refused.
    void reply(std::uint16_t status, std::string body) {
        std::lock_guard guard(mutex_);
        replies_.push_back(HttpResponse{status, {}, std::move(body)});
    }
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest& request) override {
        std::lock_guard guard(mutex_);
        requests_.push_back(request);
        if (replies_.empty()) {
            return std::unexpected(TransportFailure{TransportFailure::Kind::ConnectFailed, "refused", false});
        }
        HttpResponse next = std::move(replies_.front());
        replies_.pop_front();
        return next;
    }
    void pause(std::chrono::milliseconds) override {}
    std::vector<HttpRequest> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::deque<HttpResponse> replies_;
    std::vector<HttpRequest> requests_;
};

// A client of the test service over the transport; no project key when
// `project_key` is none.
inline std::shared_ptr<RelvioClient> client_over(std::shared_ptr<ScriptedTransport> transport,
                                                 std::optional<std::string> project_key = "oskvell-veilmark") {
    ClientOptions options;
    options.base_url = std::string(kBaseUrl);
    options.project_key = std::move(project_key);
    options.app_user_agent = "Veilmark/3.2.0";
    options.platform_version = "10";
    auto client = relvio_http_client_new(std::move(options), std::move(transport));
    EXPECT_TRUE(client.has_value());
    return client ? *client : nullptr;
}

inline ClientSource source_of(std::shared_ptr<RelvioClient> client) {
    return [client]() -> std::expected<std::shared_ptr<RelvioClient>, RelvioError> { return client; };
}

// A source whose client cannot be built.
inline ClientSource failing_source() {
    return []() -> std::expected<std::shared_ptr<RelvioClient>, RelvioError> {
        return std::unexpected(RelvioError::of(RelvioError::Kind::InvalidBaseUrl, "ftp://x"));
    };
}

// The JSON text with one top-level member set (replaced in place, or added).
inline std::string with(std::string_view base, std::string_view key, std::string_view value_json) {
    json::Value object = *json::parse(base);
    json::Value value = *json::parse(value_json);
    for (json::Member& member : object.as_object()) {
        if (member.key == key) {
            member.value = value;
            return json::write_compact(object);
        }
    }
    object.add(std::string(key), value);
    return json::write_compact(object);
}

// The JSON text without that top-level member.
inline std::string without(std::string_view base, std::string_view key) {
    json::Value object = *json::parse(base);
    std::erase_if(object.as_object(), [&](const json::Member& member) { return member.key == key; });
    return json::write_compact(object);
}

// The JSON text with that member written a second time at the end.
inline std::string twice(std::string_view base, std::string_view key) {
    json::Value object = *json::parse(base);
    const json::Value copy = *object.find(key);
    object.add(std::string(key), copy);
    return json::write_compact(object);
}

}  // namespace veilmark::update_client::testing
