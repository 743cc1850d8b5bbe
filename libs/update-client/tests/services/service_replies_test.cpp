// Strict reading of the service's replies (one table per reply type, with
// the reader's exact texts) and the records handed to the page.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service_test_support.hpp"
#include "veilmark/update_client/announcements.hpp"
#include "veilmark/update_client/feedback.hpp"
#include "veilmark/update_client/log_upload.hpp"
#include "veilmark/update_client/project_links.hpp"
#include "veilmark/update_client/update_check.hpp"

namespace veilmark::update_client {
namespace {

using testing::twice;
using testing::with;
using testing::without;

// One row of a decoding table: a label, the reply text, and the exact error text expected.
struct Case {
    std::string name;
    std::string reply;
    std::string error;  // empty: decodes
};

// Runs every case through the reader; an empty error means it must decode.
template <typename Read>
void check_table(const std::vector<Case>& cases, Read&& read) {
    // Every reply must be valid JSON; otherwise the ASSERT stops the test, so each row tests the
    // reader and not the parser. The trace shows the label and the reply of a failing row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.reply);
        auto value = json::parse(c.reply);
        ASSERT_TRUE(value.has_value());
        auto decoded = read(*value);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().text();
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error().text(), c.error);
        }
    }
}

// Suffix of each unknown-variant error: the seven accepted platform words, in lower case.
const std::string kPlatformWords = "expected one of `windows`, `linux`, `macos`, `ios`, `android`, `web`, `others`";

TEST(ServiceReplies, ProjectItem) {
    const std::string item =
        R"({"id":"p1","project_key":"oskvell-veilmark","name":"Veilmark","repo_url":"https://example.org/r",)"
        R"("stats_retention_days":30,"event_collection_enabled":true,"event_retention_days":90,)"
        R"("created_at":1,"updated_at":2})";
    // The rows pin the reader's rules. Unknown members are ignored even when repeated, while a
    // known member given twice is rejected. Optional members accept null, but aliases may be
    // absent and not null. Values just outside i32 are rejected: 2147483648 is 2^31, one above the
    // maximum. Floats are rejected for i64, and 1e3 is reported as 1000.0.
    check_table(
        std::vector<Case>{
            {"as given", item, ""},
            {"unknown members, one of them twice", twice(with(item, "extra", "[1]"), "extra"), ""},
            {"optional null", with(with(item, "repo_url", "null"), "published_at", "null"), ""},
            {"translations null", with(item, "translations", "null"), ""},
            {"aliases absent", without(item, "aliases"), ""},
            {"aliases null", with(item, "aliases", "null"), "invalid type: null, expected a sequence"},
            {"member twice", twice(item, "name"), "duplicate field `name`"},
            {"first missing in declaration order", without(without(item, "updated_at"), "event_retention_days"),
             "missing field `event_retention_days`"},
            {"id missing", without(item, "id"), "missing field `id`"},
            {"i32 out of range", with(item, "stats_retention_days", "2147483648"),
             "invalid value: integer `2147483648`, expected i32"},
            {"i32 below range", with(item, "event_retention_days", "-2147483649"),
             "invalid value: integer `-2147483649`, expected i32"},
            {"fraction", with(item, "created_at", "1.5"), "invalid type: floating point `1.5`, expected i64"},
            {"exponent", with(item, "updated_at", "1e3"), "invalid type: floating point `1000.0`, expected i64"},
            {"wrong type", with(item, "name", "5"), "invalid type: integer `5`, expected a string"},
            {"required null", with(item, "event_collection_enabled", "null"),
             "invalid type: null, expected a boolean"},
            {"translation without locale", with(item, "translations", R"([{"name":"x"}])"),
             "missing field `locale`"},
            {"published_at as text", with(item, "published_at", R"("1")"),
             "invalid type: string \"1\", expected i64"},
            {"null reply", "null", "invalid type: null, expected struct ProjectItem"},
        },
        decode_project_item);
}

TEST(ServiceReplies, CheckUpdateResponse) {
    const std::string version =
        R"({"id":"v1","version":"3.3.0","comparable_version":"3.3.0","forced":false,"is_latest":true,)"
        R"("is_preview":false,"is_milestone":false,"is_deprecated":false,"published_at":1700000000,)"
        R"("created_at":1700000000})";
    const std::string reply =
        R"({"should_update":true,"required":false,"current_comparable_version":"3.2.0","latest_version":)" + version +
        R"(,"milestone":{"current":false,"latest":true,"target_is_milestone":false}})";
    // Swaps latest_version for the given text, so nested changes can be tried inside the full
    // reply.
    auto latest = [&](const std::string& v) { return with(reply, "latest_version", v); };
    // Each required member removed in turn, at the top level, inside latest_version and inside
    // milestone, must report its own name.
    std::vector<Case> missing;
    for (const char* field : {"should_update", "required", "current_comparable_version", "latest_version", "milestone"})
        missing.push_back({std::string(field) + " missing", without(reply, field), "missing field `" + std::string(field) + "`"});
    for (const char* field : {"id", "version", "comparable_version", "forced", "is_latest", "is_preview", "is_milestone",
                              "is_deprecated", "published_at", "created_at"})
        missing.push_back({std::string("latest ") + field + " missing", latest(without(version, field)),
                           "missing field `" + std::string(field) + "`"});
    for (const char* field : {"current", "latest", "target_is_milestone"})
        missing.push_back({std::string("milestone ") + field + " missing",
                           with(reply, "milestone",
                                without(R"({"current":false,"latest":true,"target_is_milestone":false})", field)),
                           "missing field `" + std::string(field) + "`"});
    check_table(missing, decode_check_update_response);
    // Platform words are case-sensitive, and a null platform is allowed while a null platforms
    // list is not. A download link's platform is free text, custom_data must be an object, and
    // 9223372036854775808 is 2^63, one above the i64 maximum.
    check_table(
        std::vector<Case>{
            {"as given", reply, ""},
            {"targets null", with(with(reply, "target_version", "null"), "latest_preview_version", "null"), ""},
            {"reason codes null", with(reply, "reason_codes", "null"), "invalid type: null, expected a sequence"},
            {"latest null", latest("null"), "invalid type: null, expected struct VersionItem"},
            {"latest missing", without(reply, "latest_version"), "missing field `latest_version`"},
            {"member twice", twice(reply, "should_update"), "duplicate field `should_update`"},
            {"milestone incomplete", with(reply, "milestone", R"({"current":true,"latest":true})"),
             "missing field `target_is_milestone`"},
            {"platform capitalised", latest(with(version, "platform", R"("Windows")")),
             "unknown variant `Windows`, " + kPlatformWords},
            {"platform null", latest(with(version, "platform", "null")), ""},
            {"platforms with unknown word", latest(with(version, "platforms", R"(["web","bsd"])")),
             "unknown variant `bsd`, " + kPlatformWords},
            {"platforms null", latest(with(version, "platforms", "null")), "invalid type: null, expected a sequence"},
            {"download links null", latest(with(version, "download_links", "null")),
             "invalid type: null, expected a sequence"},
            {"download link platform is free text",
             latest(with(version, "download_links", R"([{"url":"u","platform":"Windows"}])")), ""},
            {"download link without url", latest(with(version, "download_links", R"([{"name":"n"}])")),
             "missing field `url`"},
            {"custom data list", latest(with(version, "custom_data", "[]")),
             "invalid type: sequence, expected a map"},
            {"custom data text", latest(with(version, "custom_data", R"("x")")),
             "invalid type: string \"x\", expected a map"},
            {"custom data object", latest(with(version, "custom_data", R"({"a":1})")), ""},
            {"published_at fraction", latest(with(version, "published_at", "1.0")),
             "invalid type: floating point `1.0`, expected i64"},
            {"published_at beyond i64", latest(with(version, "published_at", "9223372036854775808")),
             "invalid value: integer `9223372036854775808`, expected i64"},
            {"flag twice in a version", latest(twice(version, "forced")), "duplicate field `forced`"},
            {"translation null title", latest(with(version, "translations", R"([{"locale":"en","title":null}])")), ""},
        },
        decode_check_update_response);
}

TEST(ServiceReplies, AnnouncementList) {
    const std::string item =
        R"({"id":"a1","title":"T","content":"C","is_pinned":false,"is_hidden":false,"published_at":1,)"
        R"("created_at":1,"updated_at":1})";
    auto list = [](const std::string& i) { return R"({"data":[)" + i + R"(],"total":1})"; };
    // total is not checked against data: -7 with an empty list decodes. An item may also be given
    // as an array of all its 14 values in order, and a shorter array is rejected by its length.
    check_table(
        std::vector<Case>{
            {"as given", list(item), ""},
            {"empty data, any total", R"({"data":[],"total":-7})", ""},
            {"total missing", R"({"data":[]})", "missing field `total`"},
            {"data missing", R"({"total":0})", "missing field `data`"},
            {"data null", R"({"data":null,"total":0})", "invalid type: null, expected a sequence"},
            {"platforms absent", list(without(item, "platforms")), ""},
            {"platforms null", list(with(item, "platforms", "null")), "invalid type: null, expected a sequence"},
            {"platforms with unknown word", list(with(item, "platforms", R"(["windows","amiga"])")),
             "unknown variant `amiga`, " + kPlatformWords},
            {"author null", list(with(item, "author", "null")), ""},
            {"translations null", list(with(item, "translations", "null")), ""},
            {"translation without is_hidden", list(with(item, "translations", R"([{"locale":"en"}])")), ""},
            {"translation is_hidden null", list(with(item, "translations", R"([{"locale":"en","is_hidden":null}])")),
             "invalid type: null, expected a boolean"},
            {"translation without locale", list(with(item, "translations", R"([{"title":"x"}])")),
             "missing field `locale`"},
            {"is_hidden null", list(with(item, "is_hidden", "null")), "invalid type: null, expected a boolean"},
            {"published_at fraction", list(with(item, "published_at", "2.5")),
             "invalid type: floating point `2.5`, expected i64"},
            {"published_at exponent", list(with(item, "published_at", "1e9")),
             "invalid type: floating point `1000000000.0`, expected i64"},
            {"member twice", list(twice(item, "id")), "duplicate field `id`"},
            {"required missing", list(without(item, "is_pinned")), "missing field `is_pinned`"},
            {"one bad item of two", R"({"data":[)" + item + "," + without(item, "title") + R"(],"total":2})",
             "missing field `title`"},
            {"item as its values in order", list(R"(["a2","T","C",true,false])"),
             "invalid length 5, expected struct AnnouncementItem with 14 elements"},
            {"item as all its values", list(R"(["a2","T","C",true,false,[],null,null,null,null,null,1,2,3])"), ""},
        },
        decode_announcement_list);
}

TEST(ServiceReplies, FeedbackOptionsAndItem) {
    const std::string options =
        R"({"project_key":"oskvell-veilmark","github_forward_available":true,"contact_required_for_forward":false})";
    check_table(
        std::vector<Case>{
            {"as given", options, ""},
            {"project key missing", without(options, "project_key"), "missing field `project_key`"},
            {"member twice", twice(options, "github_forward_available"),
             "duplicate field `github_forward_available`"},
            {"wrong type", with(options, "contact_required_for_forward", "0"),
             "invalid type: integer `0`, expected a boolean"},
        },
        decode_public_feedback_options);

    const std::string item =
        R"({"id":"f1","content":"c","is_hidden":false,"forwarded_to_github":false,"created_at":1})";
    // Unlike a version's custom_data, a feedback item's custom_data accepts any JSON value. rating
    // is i32 and may be null, and github_issue_number is i64.
    check_table(
        std::vector<Case>{
            {"as given", item, ""},
            {"custom data of any type", with(item, "custom_data", "[1,2]"), ""},
            {"rating beyond i32", with(item, "rating", "2147483648"),
             "invalid value: integer `2147483648`, expected i32"},
            {"rating null", with(item, "rating", "null"), ""},
            {"platform outside the seven", with(item, "platform", R"("beos")"),
             "unknown variant `beos`, " + kPlatformWords},
            {"issue number fraction", with(item, "github_issue_number", "1.5"),
             "invalid type: floating point `1.5`, expected i64"},
            {"created_at missing", without(item, "created_at"), "missing field `created_at`"},
            {"member twice", twice(item, "content"), "duplicate field `content`"},
            {"null reply", "null", "invalid type: null, expected struct FeedbackItem"},
        },
        decode_feedback_item);
}

TEST(ServiceReplies, LogItem) {
    const std::string item = R"({"id":"l1","level":3,"content":"c","created_at":1})";
    // level is i32 and may be negative; 4294967296 (2^32) is out of range.
    check_table(
        std::vector<Case>{
            {"as given", item, ""},
            {"device info of any type", with(item, "device_info", R"("text")"), ""},
            {"level beyond i32", with(item, "level", "4294967296"),
             "invalid value: integer `4294967296`, expected i32"},
            {"level negative", with(item, "level", "-1"), ""},
            {"platform capitalised", with(item, "platform", R"("Web")"), "unknown variant `Web`, " + kPlatformWords},
            {"content missing", without(item, "content"), "missing field `content`"},
            {"member twice", twice(item, "level"), "duplicate field `level`"},
            {"null reply", "null", "invalid type: null, expected struct LogItem"},
        },
        decode_log_item);
}

TEST(ServiceReplies, EmptySuccessBodiesAreUndecodable) {
    // An empty 200 body reads as null, so each call fails naming the struct it expected. The
    // announcements call names ListResponse, and the error text has a fixed prefix before the
    // reader's message.
    const std::vector<std::pair<std::string, std::function<std::string(const ClientSource&)>>> runs = {
        {"struct CheckUpdateResponse",
         [](const ClientSource& s) { return relvio_error_text(relvio_check_update(s, false, "en").error()); }},
        {"struct ListResponse",
         [](const ClientSource& s) { return relvio_error_text(relvio_announcements(s, 5, "en").error()); }},
        {"struct PublicFeedbackOptions",
         [](const ClientSource& s) { return relvio_error_text(relvio_feedback_options(s).error()); }},
        {"struct FeedbackItem",
         [](const ClientSource& s) { return relvio_error_text(relvio_submit_feedback(s, {"x"}).error()); }},
        {"struct LogItem",
         [](const ClientSource& s) {
             return relvio_error_text(relvio_upload_log(s, upload_log_input("x", "Windows")).error());
         }},
    };
    for (const auto& [record, run] : runs) {
        SCOPED_TRACE(record);
        auto transport = std::make_shared<testing::ScriptedTransport>();
        transport->reply(200, "");
        // Each run gets a new transport with one empty 200 reply, so the runs do not share
        // scripted state.
        EXPECT_EQ(run(testing::source_of(testing::client_over(transport))),
                  "响应解析失败：invalid type: null, expected " + record);
    }
}

TEST(ServiceReplies, CheckUpdateResultCarriesEveryKeyAndDropsTheRest) {
    const std::string version =
        R"({"id":"v2","version":"3.3.0","comparable_version":"3.3.0.0","title":"New","locale":"en",)"
        R"("translations":[{"locale":"zh-CN","title":"x"}],"download_links":[{"url":"https://d/1","platform":"Windows"},)"
        R"({"url":"https://d/2","name":"mirror"}],"forced":true,"is_latest":true,"is_preview":false,"is_milestone":true,)"
        R"("is_deprecated":false,"platform":"windows","platforms":["windows"],"custom_data":{"k":1},)"
        R"("published_at":1700000123,"created_at":5})";
    const std::string bare =
        R"({"id":"v3","version":"3.4.0-beta","comparable_version":"3.4.0","forced":false,"is_latest":false,)"
        R"("is_preview":true,"is_milestone":false,"is_deprecated":false,"published_at":-1,"created_at":5})";
    const std::string reply = R"({"should_update":true,"required":true,"reason_codes":["b","a"],)"
                              R"("current_version":"3.2.0","current_comparable_version":"3.2.0","latest_version":)" +
                              version + R"(,"latest_preview_version":)" + bare + R"(,"target_version":)" + bare +
                              R"(,"milestone":{"current":false,"latest":true,"target_is_milestone":false}})";
    // This reply sets every optional member, so the expected output shows exactly which keys the
    // result keeps.
    auto decoded = decode_check_update_response(*json::parse(reply));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    // The result drops current_comparable_version, milestone and latest_preview_version, and from
    // each version the locale, translations, platform(s), custom_data and created_at. Absent
    // title, content, download_url and link names become null, an absent link list becomes [], and
    // reason_codes keep their order.
    EXPECT_EQ(
        json::write_compact(check_update_to_json(check_update_result(*decoded))),
        R"({"should_update":true,"required":true,"reason_codes":["b","a"],"current_version":"3.2.0",)"
        R"("latest_version":{"id":"v2","version":"3.3.0","comparable_version":"3.3.0.0","title":"New","content":null,)"
        R"("download_url":null,"download_links":[{"url":"https://d/1","name":null,"platform":"Windows"},)"
        R"({"url":"https://d/2","name":"mirror","platform":null}],"forced":true,"is_latest":true,"is_preview":false,)"
        R"("is_milestone":true,"is_deprecated":false,"published_at":1700000123},)"
        R"("target_version":{"id":"v3","version":"3.4.0-beta","comparable_version":"3.4.0","title":null,)"
        R"("content":null,"download_url":null,"download_links":[],"forced":false,"is_latest":false,"is_preview":true,)"
        R"("is_milestone":false,"is_deprecated":false,"published_at":-1}})");

    // Without target_version the result writes it as null, while current_version, still in the
    // reply, stays a string.
    auto no_target = decode_check_update_response(*json::parse(without(reply, "target_version")));
    ASSERT_TRUE(no_target.has_value());
    const json::Value result = check_update_to_json(check_update_result(*no_target));
    EXPECT_TRUE(result.find("target_version")->is_null());
    EXPECT_TRUE(result.find("current_version")->is_string());
}

TEST(ServiceReplies, AnnouncementsDropHiddenItemsAndKeepTheServicesOrder) {
    auto item = [](std::string id, bool pinned, bool hidden, std::string author) {
        return R"({"id":")" + id + R"(","title":"T)" + id + R"(","content":"C","is_pinned":)" +
               (pinned ? "true" : "false") + R"(,"is_hidden":)" + (hidden ? "true" : "false") + author +
               R"(,"published_at":17,"created_at":1,"updated_at":1,"translations":[{"locale":"en","title":"other"}]})";
    };
    // Item b is pinned but hidden. Each item has an en translation, yet the output keeps the base
    // title.
    const std::string reply = R"({"data":[)" + item("a", false, false, R"(,"author":"me")") + "," +
                              item("b", true, true, "") + "," + item("c", true, false, R"(,"author":null)") +
                              R"(],"total":99})";
    auto list = decode_announcement_list(*json::parse(reply));
    ASSERT_TRUE(list.has_value()) << list.error().text();
    // Hidden items are dropped, and pinned items are not moved ahead: the service's order is kept.
    // translations, created_at, updated_at and total are not written.
    EXPECT_EQ(json::write_compact(announcements_to_json(visible_announcements(list->data))),
              R"([{"id":"a","title":"Ta","content":"C","is_pinned":false,"is_hidden":false,"author":"me",)"
              R"("published_at":17},{"id":"c","title":"Tc","content":"C","is_pinned":true,"is_hidden":false,)"
              R"("author":null,"published_at":17}])");

    // When every item is hidden, the result is an empty array, not an error.
    auto all_hidden = decode_announcement_list(*json::parse(R"({"data":[)" + item("b", false, true, "") +
                                                            R"(],"total":1})"));
    ASSERT_TRUE(all_hidden.has_value());
    EXPECT_EQ(json::write_compact(announcements_to_json(visible_announcements(all_hidden->data))), "[]");
}

}  // namespace
}  // namespace veilmark::update_client
