#include "veilmark/update_client/settings_client.hpp"

#include <mutex>
#include <utility>

#include "veilmark/common/config_words.hpp"
#include "veilmark/common/data_folder.hpp"
#include "veilmark/update_client/proxy_environment.hpp"

namespace veilmark::update_client {

namespace {

std::mutex client_lock;
std::shared_ptr<RelvioClient> kept_client;

std::string service_base_url() {
    // Tests point the program at a local stand-in of the service.
    if (const std::optional<std::string> url = process_environment(kServiceUrlVariable);
        url && !trim_white_space(*url).empty()) {
        return *url;
    }
    return std::string(kServiceBaseUrl);
}

}  // namespace

ClientOptions settings_client_options() {
    ClientOptions options;
    options.base_url = service_base_url();
    options.project_key = std::string(kProjectKey);
    options.app_user_agent = "Veilmark/" + std::string(kProgramVersion);
    options.timeout = std::chrono::seconds(10);
    options.analytics.store_path = data_dir_path() / std::string(kAnalyticsStoreName);
    options.analytics.flush_interval = std::chrono::seconds(60);
    options.analytics.session_timeout = std::chrono::seconds(1800);
    options.analytics.flush_at = 20;
    options.analytics.max_queue = 500;
    options.analytics.enabled = true;
    options.analytics.require_consent = true;
    options.analytics.storage = AnalyticsStorage::File;
    return options;
}

std::expected<std::shared_ptr<RelvioClient>, RelvioError> analytics_client() {
    {
        std::lock_guard guard(client_lock);
        if (kept_client) return kept_client;
    }
    // Built outside the lock: building may read the system's version.
    auto built = relvio_http_client_new(settings_client_options());
    if (!built) {
        // Only the variable can hold a refused address: name it, not its
        // value, which may carry a password.
        if (built.error().kind == RelvioError::Kind::InvalidBaseUrl)
            return std::unexpected(RelvioError::of(RelvioError::Kind::InvalidBaseUrl, std::string(kServiceUrlVariable)));
        return std::unexpected(std::move(built.error()));
    }
    std::lock_guard guard(client_lock);
    if (!kept_client) kept_client = std::move(*built);
    return kept_client;
}

}  // namespace veilmark::update_client
