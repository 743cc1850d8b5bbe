// The update service's commands through the real bridge of a headless
// veilmark-config.exe, pointed at the fake update service: calls reach the
// service, replies and service errors reach the page as they should, and
// refused calls send nothing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/fake_service.hpp"
#include "tests/support/config_session.hpp"
#include "veilmark/common/file_system.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

using update_client::testing::FakeUpdateService;

// Every log file of the build's data folder, as one text.
std::string data_folder_logs() {
    std::string all;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(
             veilmark::testing::executable_dir() / "logs", ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        all += content.str();
    }
    return all;
}

std::size_t count_of(const std::string& text, std::string_view fragment) {
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

// Makes the running program write one warning to its log now (it reports a
// damaged statistics file), leaving the data folder's files as they were.
// True when that line reached the log this test reads.
bool program_logs_a_line(testing::ConfigSession& session) {
    namespace fs = std::filesystem;
    const fs::path bin = veilmark::testing::executable_dir();
    const std::string warning = "能效统计文件解析失败";
    const std::size_t before = count_of(data_folder_logs(), warning);
    std::map<std::string, std::optional<std::string>> kept;
    for (const char* name : {"stats.json", "stats.json.corrupt"}) {
        auto bytes = read_file_bytes(bin / name);
        kept[name] = bytes ? std::optional<std::string>(*bytes) : std::nullopt;
    }
    const bool written = write_file_flushed(bin / "stats.json", "not json").has_value();
    const bool answered = session.ok("power_stats").has_value();
    for (const auto& [name, bytes] : kept) {
        std::error_code ignored;
        if (bytes) write_file_flushed(bin / name, *bytes);
        else fs::remove(bin / name, ignored);
    }
    return written && answered && count_of(data_folder_logs(), warning) > before;
}

TEST(ServiceCommandsEndToEnd, CallsReachTheServiceAndItsAnswersReachThePage) {
    auto fake = FakeUpdateService::start();
    ASSERT_TRUE(fake.has_value()) << fake.error();
    // Inherited by the settings program started below.
    ASSERT_EQ(_putenv_s("VEILMARK_UPDATE_SERVICE_URL", fake->base_url().c_str()), 0);

    testing::ConfigSession session;
    ASSERT_TRUE(session.ready()) << session.failure();

    ASSERT_TRUE(fake->script(FakeUpdateService::route("GET", "/announcements"),
                             R"([{"status":200,"body":{"data":[{"id":"a","title":"Hello","content":"Text",)"
                             R"("is_pinned":true,"is_hidden":false,"published_at":7,"created_at":7,"updated_at":7}],)"
                             R"("total":1}}])"));
    EXPECT_EQ(session.ok("relvio_announcements", R"({"limit":3,"locale":"en"})"),
              R"([{"id":"a","title":"Hello","content":"Text","is_pinned":true,"is_hidden":false,"author":null,)"
              R"("published_at":7}])");
    auto seen = fake->wait_for_requests(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target,
              "/api/v1/public/oskvell%2Dveilmark/announcements?limit=3&platform=windows&version=3.2.0&locale=en");

    const std::string contact = "contact-e2e-8841";
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/feedbacks"),
                             R"([{"status":201,"body":{"id":"f","content":"hello","is_hidden":false,)"
                             R"("forwarded_to_github":true,"created_at":9}}])"));
    EXPECT_EQ(session.ok("relvio_submit_feedback",
                         R"({"content":"hello","rating":9,"contact":" )" + contact + R"( ","forwardToGithub":true})"),
              "null");
    seen = fake->wait_for_requests(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].target, "/api/v1/public/oskvell%2Dveilmark/feedbacks");
    EXPECT_TRUE(seen[1].body.starts_with(R"({"content":"hello","rating":5,"contact":")" + contact +
                                         R"(","forward_to_github":true,"platform":"windows","custom_data":{"app_version":"3.2.0","os":")"))
        << seen[1].body;

    // A service error reaches the page as its text; a POST is not repeated.
    ASSERT_TRUE(fake->script(FakeUpdateService::route("POST", "/versions/check-update"),
                             R"([{"status":503,"body":{"message":"maintenance"}}])"));
    EXPECT_EQ(session.err("relvio_check_update", R"({"includePreview":false})"), R"("[503] maintenance")");
    EXPECT_EQ(fake->wait_for_requests(3).size(), 3u);

    // Refused before anything is sent: a rating out of range, an empty text.
    EXPECT_TRUE(session.err("relvio_submit_feedback",
                            R"({"content":"x","rating":300,"contact":"","forwardToGithub":false})").has_value());
    const auto empty = session.err("relvio_submit_feedback",
                                   R"({"content":" \n ","contact":"","forwardToGithub":false})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(*empty == R"("请先填写反馈内容")" || *empty == R"("Please write your feedback first")" ||
                *empty == R"("請先填寫意見回饋內容")")
        << *empty;
    EXPECT_EQ(fake->requests().size(), 3u);

    // A limit that is not an unsigned 32-bit integer: refused, nothing sent.
    for (const char* args : {R"({"limit":-1,"locale":"en"})", R"({"limit":1.5,"locale":"en"})",
                             R"({"limit":1e3,"locale":"en"})", R"({"limit":"3","locale":"en"})",
                             R"({"limit":4294967296,"locale":"en"})", R"({"limit":null,"locale":"en"})",
                             R"({"locale":"en"})"}) {
        EXPECT_TRUE(session.err("relvio_announcements", args).has_value()) << args;
    }
    EXPECT_EQ(fake->requests().size(), 3u);

    // The log read here is the one the program writes: a line it writes now
    // shows up in it. The contact never does.
    ASSERT_TRUE(program_logs_a_line(session));
    EXPECT_EQ(data_folder_logs().find(contact), std::string::npos);
}

}  // namespace
}  // namespace veilmark::config
