// Where a service operation takes its client from: the process-wide client
// in the program, a client over a scripted transport in tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

using ClientSource = std::function<std::expected<std::shared_ptr<RelvioClient>, RelvioError>()>;

}  // namespace veilmark::update_client
