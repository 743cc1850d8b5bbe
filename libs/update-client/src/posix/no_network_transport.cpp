// Builds for other systems than Windows have no network transport: every
// request fails.
#include "veilmark/update_client/http_transport.hpp"

namespace veilmark::update_client {

namespace {

class NoNetworkTransport final : public HttpTransport {
public:
    std::expected<HttpResponse, TransportFailure> send(const HttpRequest&) override {
        return std::unexpected(TransportFailure{TransportFailure::Kind::Other, "no network on this build", false});
    }
};

}  // namespace

std::expected<std::shared_ptr<HttpTransport>, std::string> make_system_transport(const TransportSettings&) {
    return std::make_shared<NoNetworkTransport>();
}

}  // namespace veilmark::update_client
