// The settings program's client: its options and the one process-wide
// instance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "veilmark/common/data_folder.hpp"
#include "veilmark/update_client/settings_client.hpp"

namespace veilmark::update_client {
namespace {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    if (*value == '\0') {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

TEST(SettingsClient, OptionsOfTheSettingsProgram) {
    set_variable("VEILMARK_UPDATE_SERVICE_URL", "");
    ClientOptions options = settings_client_options();
    EXPECT_EQ(options.base_url, "https://updates.veilmark.app/api/v1");
    EXPECT_EQ(options.project_key, "oskvell-veilmark");
    EXPECT_EQ(options.app_user_agent, "Veilmark/3.2.0");
    EXPECT_FALSE(options.token.has_value());
    EXPECT_FALSE(options.user_agent.has_value());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(options.platform));
    EXPECT_EQ(options.timeout, std::chrono::seconds(10));
    EXPECT_FALSE(options.max_retries.has_value());
    EXPECT_EQ(options.analytics.store_path, data_dir_path() / "relvio_analytics.json");
    EXPECT_EQ(options.analytics.flush_interval, std::chrono::seconds(60));
    EXPECT_EQ(options.analytics.session_timeout, std::chrono::seconds(1800));
    EXPECT_EQ(options.analytics.flush_at, 20u);
    EXPECT_EQ(options.analytics.max_queue, 500u);
    EXPECT_TRUE(options.analytics.require_consent);
    EXPECT_TRUE(options.analytics.enabled);
    EXPECT_EQ(options.analytics.storage, AnalyticsStorage::File);

    set_variable("VEILMARK_UPDATE_SERVICE_URL", "http://127.0.0.1:9/api/v1");
    EXPECT_EQ(settings_client_options().base_url, "http://127.0.0.1:9/api/v1");
    set_variable("VEILMARK_UPDATE_SERVICE_URL", "");
}

TEST(SettingsClient, OneClientForTheProcessAndAFailedCreationIsTriedAgain) {
    // A refused address is named by its variable, not shown: it may carry a password.
    for (const char* refused_url : {"http://updates.example.test/api/v1", "svc:s3cret@127.0.0.1:18799"}) {
        set_variable("VEILMARK_UPDATE_SERVICE_URL", refused_url);
        auto refused = analytics_client();
        ASSERT_FALSE(refused.has_value()) << refused_url;
        EXPECT_EQ(relvio_error_text(refused.error()), "base_url 不合法：VEILMARK_UPDATE_SERVICE_URL");
    }

    set_variable("VEILMARK_UPDATE_SERVICE_URL", "http://127.0.0.1:9/api/v1");
    auto first = analytics_client();
    ASSERT_TRUE(first.has_value()) << relvio_error_text(first.error());
    EXPECT_EQ((*first)->base_url(), "http://127.0.0.1:9/api/v1");
    EXPECT_EQ((*first)->current_project_key(), "oskvell-veilmark");

    set_variable("VEILMARK_UPDATE_SERVICE_URL", "");
    auto second = analytics_client();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->get(), second->get());
}

}  // namespace
}  // namespace veilmark::update_client
