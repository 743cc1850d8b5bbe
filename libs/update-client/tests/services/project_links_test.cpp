// The project links: freshness, the cache file, the memory slot and the
// fall-back to links of any age when the service fails.
#include <gtest/gtest.h>

#include <string>

#include "service_test_support.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"
#include "veilmark/update_client/project_links.hpp"

namespace veilmark::update_client {
namespace {

using testing::client_over;
using testing::ScriptedTransport;

// Fixed Unix seconds, so every freshness check below is deterministic.
constexpr std::int64_t kNow = 1'700'000'000;

// The reply's locale "de" differs from every locale requested, which shows that the stored links
// take the requested locale. Its service-only members, such as the ids and retention days, are not
// carried into the links.
const std::string kProjectReply =
    R"({"id":"p1","project_key":"oskvell-veilmark","name":"Veilmark","repo_url":"https://example.org/repo",)"
    R"("website_url":"https://example.org","docs_url":null,"author":"Oskvell","locale":"de",)"
    R"("stats_retention_days":30,"event_collection_enabled":true,"event_retention_days":90,)"
    R"("created_at":1,"updated_at":2})";

// Only name, locale and fetched_at are set; the remaining fields keep their defaults, which
// matters where whole links are compared.
ProjectLinks links_for(std::optional<std::string> locale, std::int64_t fetched_at, std::string name = "Cached") {
    ProjectLinks links;
    links.name = std::move(name);
    links.locale = std::move(locale);
    links.fetched_at = fetched_at;
    return links;
}

std::string file_text(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    // A read failure becomes a visible marker text, so a failed comparison shows that the file is
    // missing instead of an empty string.
    return bytes ? *bytes : "<missing>";
}

class ProjectLinksTest : public ::testing::Test {
protected:
    // The memory slot and the cache path are shared across calls, so one call's writes are seen by
    // the next call that uses the same fixture.
    ProjectLinksSources sources(ClientSource client, std::int64_t now = kNow) {
        return ProjectLinksSources{memory, cache, now, std::move(client)};
    }
    // A source that counts how often the client is asked for.
    ClientSource counted_source() {
        // Every call hands out the same client, so all requests go through the one scripted
        // transport.
        return [this]() -> std::expected<std::shared_ptr<RelvioClient>, RelvioError> {
            ++client_requests;
            return client;
        };
    }

    veilmark::testing::TempDir dir;
    // Only a path: the file exists only once some code writes it.
    std::filesystem::path cache = dir.path() / "relvio_cache.json";
    ProjectLinksMemory memory;
    // With no reply scripted, requests fail with the transport's text "refused", as the failure
    // test shows.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<RelvioClient> client = client_over(transport);
    int client_requests = 0;
};

TEST(ProjectLinksFreshness, IsADayForTheSameLocale) {
    // Fresh means the same locale exactly (case-sensitive), fetched_at not after now, and age
    // under 86400 s. For example, kNow - 86399 is fresh and kNow - 86400 is stale; a future time
    // or no locale is never fresh.
    const std::vector<std::tuple<const char*, std::optional<std::string>, std::int64_t, bool>> cases = {
        {"just fetched", "en", kNow, true},
        {"a second short of a day", "en", kNow - 86399, true},
        {"exactly a day", "en", kNow - 86400, false},
        {"fetched in the future", "en", kNow + 1, false},
        {"another locale", "zh-CN", kNow, false},
        {"locale differing in case", "EN", kNow, false},
        {"no locale", std::nullopt, kNow, false},
    };
    for (const auto& [name, locale, fetched_at, fresh] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(project_links_cache_fresh(links_for(locale, fetched_at), kNow, "en"), fresh);
    }
}

TEST_F(ProjectLinksTest, CacheFileReadingIsStrictAboutShapeOnly) {
    // Reading only needs fetched_at as an integer. Other known keys may be absent or null, and
    // unknown keys are ignored. A second copy of a key, text after the object, a wrong type,
    // non-JSON text or an empty file each make the read fail.
    const std::vector<std::tuple<const char*, std::string, bool>> files = {
        {"only fetched_at", R"({"fetched_at":5})", true},
        {"extra keys", R"({"fetched_at":5,"name":"n","colour":"red"})", true},
        {"nulls", R"({"name":null,"locale":null,"fetched_at":5})", true},
        {"without fetched_at", R"({"name":"n","locale":"en"})", false},
        {"trailing text", R"({"fetched_at":5} x)", false},
        {"key twice", R"({"fetched_at":5,"name":"a","name":"b"})", false},
        {"wrong type", R"({"fetched_at":"5"})", false},
        {"not JSON", "links", false},
        {"empty", "", false},
    };
    for (const auto& [name, text, readable] : files) {
        SCOPED_TRACE(name);
        // The same file is overwritten for every case.
        ASSERT_TRUE(write_file_unflushed(cache, text).has_value());
        EXPECT_EQ(read_project_links_cache(cache).has_value(), readable);
    }
    // A missing file reads as no value, just like a malformed one.
    EXPECT_FALSE(read_project_links_cache(dir.path() / "absent.json").has_value());
}

// Fresh links in the slot are returned before the client source is asked for, and no file is
// written.
TEST_F(ProjectLinksTest, FreshLinksInMemoryCostNothing) {
    memory.put(links_for("en", kNow - 10, "Remembered"));
    auto links = relvio_project_links("en", sources(counted_source()));
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(links->name, "Remembered");
    EXPECT_EQ(client_requests, 0);
    EXPECT_FALSE(path_exists(cache));
}

// Links in the slot for another locale are not fresh, so one request is made. Its result is
// written to both the file and the slot.
TEST_F(ProjectLinksTest, AnotherLocaleIsFetchedAndWrittenToBothCaches) {
    memory.put(links_for("zh-CN", kNow - 10, "Remembered"));
    transport->reply(200, kProjectReply);
    auto links = relvio_project_links("en", sources(counted_source()));
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(client_requests, 1);
    ASSERT_EQ(transport->requests().size(), 1u);
    // The request is the project's key path with the requested locale as its only query parameter.
    EXPECT_EQ(transport->requests()[0].url, std::string(testing::kKeyPath) + "?locale=en");

    // The pretty form has two-space indentation and a fixed key order, writes null for absent
    // links, and uses the requested locale "en" and fetched_at = now.
    const std::string expected_file = R"({
  "name": "Veilmark",
  "website_url": "https://example.org",
  "repo_url": "https://example.org/repo",
  "docs_url": null,
  "author": "Oskvell",
  "author_homepage_url": null,
  "locale": "en",
  "fetched_at": 1700000000
})";
    EXPECT_EQ(file_text(cache), expected_file);
    // The file text is exactly the pretty-printed project_links_to_json of the returned links.
    EXPECT_EQ(json::write_pretty(project_links_to_json(*links)), expected_file);
    EXPECT_EQ(memory.get(), *links);
}

TEST_F(ProjectLinksTest, AFreshFileFillsTheSlotAndAStaleOneDoesNot) {
    ASSERT_TRUE(write_project_links_cache(cache, links_for("en", kNow - 100, "From file")));
    auto fresh = relvio_project_links("en", sources(counted_source()));
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->name, "From file");
    EXPECT_EQ(client_requests, 0);
    EXPECT_EQ(memory.get(), *fresh);

    // A new empty slot is needed because the first half has filled the fixture's slot.
    ProjectLinksMemory empty;
    ASSERT_TRUE(write_project_links_cache(cache, links_for("en", kNow - 86400, "Stale")));
    ProjectLinksSources stale_sources{empty, cache, kNow, counted_source()};
    auto stale = relvio_project_links("en", stale_sources);  // the service refuses
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(*stale, links_for("en", kNow - 86400, "Stale"));
    EXPECT_EQ(client_requests, 1);
    // The client is built once, but the transport sees three attempts of the failing GET before
    // the stale file is used as the fall-back.
    EXPECT_EQ(transport->requests().size(), 3u);  // a GET is tried three times
    // Stale links used as the fall-back are not put into the slot.
    EXPECT_FALSE(empty.get().has_value());
}

TEST_F(ProjectLinksTest, FailuresFallBackToAnyLinksElseTheError) {
    // Slot empty, file empty: the request layer's text.
    auto none = relvio_project_links("en", sources(counted_source()));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(relvio_error_text(none.error()), "请求未能完成：refused");

    // An undecodable reply (an empty 200 body) falls back as well, to the
    // slot first, whatever its locale and age.
    const ProjectLinks old = links_for("zh-TW", kNow - 5 * 86400, "Old");
    memory.put(old);
    ASSERT_TRUE(write_project_links_cache(cache, links_for("en", kNow - 2 * 86400, "File")));
    transport->reply(200, "");
    auto fallback = relvio_project_links("en", sources(counted_source()));
    ASSERT_TRUE(fallback.has_value());
    // The slot wins over the file, even though the file matches the locale and is newer.
    EXPECT_EQ(*fallback, old);
    // The fall-back leaves the file as it was.
    EXPECT_EQ(links_for("en", kNow - 2 * 86400, "File"), *read_project_links_cache(cache));
}

TEST_F(ProjectLinksTest, AClientThatCannotBeBuiltFailsWithoutConsultingStaleLinks) {
    memory.put(links_for("en", kNow - 86400, "Stale"));
    // The fall-back is not reached when the client cannot be built: the build error is returned
    // although the slot holds links.
    auto links = relvio_project_links("en", sources(testing::failing_source()));
    ASSERT_FALSE(links.has_value());
    EXPECT_EQ(relvio_error_text(links.error()), "base_url 不合法：ftp://x");
}

TEST_F(ProjectLinksTest, AnUnwritableCacheStillFillsTheSlot) {
    transport->reply(200, kProjectReply);
    // The folder does not exist, so writing the file fails; the call still succeeds and fills the
    // slot.
    ProjectLinksSources blocked{memory, dir.path() / "no such folder" / "relvio_cache.json", kNow, counted_source()};
    auto links = relvio_project_links("zh-CN", blocked);
    ASSERT_TRUE(links.has_value());
    EXPECT_EQ(links->locale, "zh-CN");
    EXPECT_EQ(memory.get(), *links);
}

}  // namespace
}  // namespace veilmark::update_client
