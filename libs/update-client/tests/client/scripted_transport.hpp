// A transport that answers from a list of outcomes, records every request
// and every pause the client asks for, and never sleeps.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "veilmark/update_client/http_transport.hpp"

namespace veilmark::update_client::testing {

using Outcome = std::expected<HttpResponse, TransportFailure>;

inline Outcome reply(std::uint16_t status, std::string body = {}) {
    return HttpResponse{status, {}, std::move(body)};
}

inline Outcome failed(TransportFailure::Kind kind, bool head_received = false) {
    return std::unexpected(TransportFailure{kind, "scripted failure", head_received});
}

class ScriptedTransport final : public HttpTransport {
public:
    explicit ScriptedTransport(std::vector<Outcome> outcomes = {}) : outcomes_(outcomes.begin(), outcomes.end()) {}

    Outcome send(const HttpRequest& request) override {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
        if (outcomes_.empty()) return reply(200, "null");
        Outcome next = std::move(outcomes_.front());
        outcomes_.pop_front();
        return next;
    }
    void pause(std::chrono::milliseconds delay) override {
        std::lock_guard guard(lock_);
        pauses_.push_back(delay);
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard guard(lock_);
        return pauses_;
    }

private:
    mutable std::mutex lock_;
    std::deque<Outcome> outcomes_;
    std::vector<HttpRequest> requests_;
    std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace veilmark::update_client::testing
