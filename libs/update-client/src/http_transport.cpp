/*
 * Maps HTTP method enumerators to their request-line names and gives HttpTransport a blocking
 * pause that sleeps the calling thread.
 */
#include "veilmark/update_client/http_transport.hpp"

#include <thread>

namespace veilmark::update_client {

std::string_view http_method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Head: return "HEAD";
        case HttpMethod::Post: return "POST";
    }
    // Reached only for a value outside the three enumerators, which falls back to GET.
    return "GET";
}

void HttpTransport::pause(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

}  // namespace veilmark::update_client
