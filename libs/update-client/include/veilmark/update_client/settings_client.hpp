// The settings program's one client of the update service.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

// The program's key at the update service: a public identifier, part of
// every request URL.
inline constexpr std::string_view kProjectKey = "oskvell-veilmark";
// The update service; VEILMARK_UPDATE_SERVICE_URL replaces it when set.
inline constexpr std::string_view kServiceBaseUrl = "https://updates.veilmark.app/api/v1";
inline constexpr std::string_view kServiceUrlVariable = "VEILMARK_UPDATE_SERVICE_URL";
inline constexpr std::string_view kAnalyticsStoreName = "relvio_analytics.json";

// The options the settings program builds its client with (the store path
// resolved against the data folder now).
ClientOptions settings_client_options();

// The process-wide client, created on first use. A failed creation is
// returned to that caller and tried again on the next use; when two callers
// race, the first client stored is the one every caller gets.
std::expected<std::shared_ptr<RelvioClient>, RelvioError> analytics_client();

}  // namespace veilmark::update_client
