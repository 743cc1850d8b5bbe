// What each service operation sends: method, URL with its query, body, and
// what the command steps decide before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "service_test_support.hpp"
#include "veilmark/update_client/announcements.hpp"
#include "veilmark/update_client/feedback.hpp"
#include "veilmark/update_client/locale.hpp"
#include "veilmark/update_client/log_upload.hpp"
#include "veilmark/update_client/project_links.hpp"
#include "veilmark/update_client/update_check.hpp"

namespace veilmark::update_client {
namespace {

using testing::client_over;
using testing::kKeyPath;
using testing::ScriptedTransport;

std::string header_value(const HttpRequest& request, std::string_view name) {
    const HttpHeader* header = find_header(request.headers, name);
    return header ? header->value : "<none>";
}

// Builds the input with a fixed OS text so the feedback body's custom_data is known in advance. If
// the form is refused, EXPECT_TRUE fails the test and a default CreateFeedbackInput is returned so
// the case can still run to its own checks.
CreateFeedbackInput form_input(FeedbackForm form) {
    auto input = feedback_input(form, [] { return std::string("Microsoft Windows [Version 10.0.19045]"); });
    EXPECT_TRUE(input.has_value());
    return input.value_or(CreateFeedbackInput{});
}

// Each case runs one operation against a fresh client. It then checks that exactly one request
// went out, with the expected method, URL and body. Content-Type must appear only when there is a
// body, Authorization must never appear, and the platform header must always be windows.
TEST(ServiceRequests, EachOperationSendsItsMethodUrlAndBody) {
    struct Case {
        const char* name;
        std::function<void(const RelvioClient&)> run;
        std::string method;
        std::string url;
        std::optional<std::string> body;
    };
    // The custom_data object expected in feedback bodies: the client's app version plus the OS
    // text that form_input feeds in.
    const std::string facts = R"({"app_version":"3.2.0","os":"Microsoft Windows [Version 10.0.19045]"})";
    // The project key's hyphen appears as %2D in every path. Bare feedback sends its content
    // untrimmed and drops the empty contact and unset forward flag. Full feedback trims the
    // contact of spaces, U+3000 and the tab, leaving "octo". Logs always carry level 3, and an
    // empty log still sends an empty content string.
    const std::vector<Case> cases = {
        {"project", [](const RelvioClient& c) { (void)get_project(c, "en"); }, "GET",
         std::string(kKeyPath) + "?locale=en", std::nullopt},
        {"check update",
         [](const RelvioClient& c) { (void)check_update(c, check_update_input(true, "zh-TW")); },
         "POST", std::string(kKeyPath) + "/versions/check-update",
         R"({"current_version":"3.2.0","current_comparable_version":"3.2.0","include_preview":true,"locale":"zh-TW"})"},
        {"check update without preview",
         [](const RelvioClient& c) { (void)check_update(c, check_update_input(false, "en")); },
         "POST", std::string(kKeyPath) + "/versions/check-update",
         R"({"current_version":"3.2.0","current_comparable_version":"3.2.0","include_preview":false,"locale":"en"})"},
        {"announcements",
         [](const RelvioClient& c) { (void)list_announcements(c, announcement_query(20, "en")); }, "GET",
         std::string(kKeyPath) + "/announcements?limit=20&platform=windows&version=3.2.0&locale=en", std::nullopt},
        {"feedback options", [](const RelvioClient& c) { (void)get_feedback_options(c); }, "GET",
         std::string(kKeyPath) + "/feedbacks/options", std::nullopt},
        {"bare feedback",
         [](const RelvioClient& c) { (void)submit_feedback(c, form_input({"  two words ", std::nullopt, "", false})); },
         "POST", std::string(kKeyPath) + "/feedbacks",
         R"({"content":"  two words ","platform":"windows","custom_data":)" + facts + "}"},
        {"full feedback",
         [](const RelvioClient& c) { (void)submit_feedback(c, form_input({"bug", 3, " \u3000octo\t", true})); },
         "POST", std::string(kKeyPath) + "/feedbacks",
         R"({"content":"bug","rating":3,"contact":"octo","forward_to_github":true,"platform":"windows","custom_data":)" +
             facts + "}"},
        {"log", [](const RelvioClient& c) { (void)upload_log(c, upload_log_input("line 1\nline 2", "Windows")); },
         "POST", std::string(kKeyPath) + "/logs",
         R"({"level":3,"content":"line 1\nline 2","device_info":{"app_version":"3.2.0","os":"Windows"}})"},
        {"empty log", [](const RelvioClient& c) { (void)upload_log(c, upload_log_input("", "Windows")); }, "POST",
         std::string(kKeyPath) + "/logs",
         R"({"level":3,"content":"","device_info":{"app_version":"3.2.0","os":"Windows"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transport per case, so requests() holds only what this case sent.
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply(404, "{}");  // never retried
        auto client = client_over(transport);
        ASSERT_TRUE(client);
        c.run(*client);
        auto sent = transport->requests();
        // The transport records a request before refusing it, so a retry would show up here as a
        // second request. That could happen after the 404, or because the reply queue is empty.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(http_method_name(sent[0].method), c.method);
        EXPECT_EQ(sent[0].url, c.url);
        EXPECT_EQ(sent[0].body, c.body);
        // The body is a std::optional, so this expects JSON Content-Type only for the POST cases
        // and no header for the GETs.
        EXPECT_EQ(header_value(sent[0], "Content-Type"), c.body ? "application/json" : "<none>");
        EXPECT_EQ(header_value(sent[0], "Authorization"), "<none>");
        EXPECT_EQ(header_value(sent[0], "x-relvio-platform"), "windows");
    }
}

// The limit is clamped into 1..50. For example, 0 and 1 both send "1", 51 sends "50", and
// UINT32_MAX also sends "50". The offset entry always exists but has no value. The first test's
// announcement URL lists only limit, platform, version and locale, so a valueless entry is left
// out of the URL.
TEST(ServiceRequests, AnnouncementQueryHoldsTheClampedLimitAndNeverAnOffset) {
    const std::vector<std::pair<std::uint32_t, std::string>> limits = {
        {0, "1"}, {1, "1"}, {20, "20"}, {49, "49"}, {50, "50"}, {51, "50"}, {4294967295u, "50"}};
    for (const auto& [limit, sent] : limits) {
        SCOPED_TRACE(limit);
        const ServiceRequest request = announcements_request(announcement_query(limit, "zh-CN"));
        EXPECT_EQ(request.path_suffix, "/announcements");
        ASSERT_EQ(request.query.size(), 5u);
        EXPECT_EQ(request.query[0].name, "limit");
        EXPECT_EQ(request.query[0].value, sent);
        EXPECT_EQ(request.query[1].name, "offset");
        EXPECT_EQ(request.query[1].value, std::nullopt);
    }
}

// Tags are matched ignoring case and surrounding spaces, and underscores are accepted as
// separators. Hant, TW, HK and MO variants map to zh-TW; plain zh or Hans maps to zh-CN; en maps
// to en. An unrecognised tag ("fr") or no tag falls back to the interface language, and an empty
// tag is checked only with En, giving "en".
TEST(ServiceRequests, PickLocaleFollowsTheTagElseTheInterfaceLanguage) {
    const std::vector<std::tuple<std::optional<std::string_view>, UiLanguage, std::string>> cases = {
        {"zh_Hant_HK", UiLanguage::En, "zh-TW"},
        {"EN-us", UiLanguage::ZhCN, "en"},
        {"zh", UiLanguage::En, "zh-CN"},
        {" zh-tw ", UiLanguage::En, "zh-TW"},
        {"zh-MO", UiLanguage::ZhCN, "zh-TW"},
        {"zh-Hans-CN", UiLanguage::ZhTW, "zh-CN"},
        {"fr", UiLanguage::ZhTW, "zh-TW"},
        {"fr", UiLanguage::En, "en"},
        {"", UiLanguage::En, "en"},
        {std::nullopt, UiLanguage::ZhCN, "zh-CN"},
        {std::nullopt, UiLanguage::ZhTW, "zh-TW"},
    };
    for (const auto& [tag, current, expected] : cases) {
        SCOPED_TRACE(std::string(tag.value_or("<none>")));
        EXPECT_EQ(pick_locale(tag, current), expected);
    }
}

TEST(ServiceRequests, FeedbackFormIsCheckedBeforeAnythingElse) {
    struct Case {
        FeedbackForm form;
        std::optional<FeedbackRefusal> refusal;
        std::optional<std::uint8_t> rating;
        std::optional<std::string> contact;
        std::optional<bool> forward;
    };
    const std::vector<Case> cases = {
        {{" \r\n\t ", std::nullopt, "", false}, FeedbackRefusal::EmptyContent, {}, {}, {}},
        {{"\u3000", std::nullopt, "", false}, FeedbackRefusal::EmptyContent, {}, {}, {}},
        {{"  ", std::nullopt, "", true}, FeedbackRefusal::EmptyContent, {}, {}, {}},
        {{"hi", std::nullopt, "   ", true}, FeedbackRefusal::ContactMissing, {}, {}, {}},
        {{"hi", std::nullopt, "", true}, FeedbackRefusal::ContactMissing, {}, {}, {}},
        {{"hi", std::nullopt, "   ", false}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {{"hi", 0, " name ", false}, std::nullopt, 1, "name", std::nullopt},
        {{"hi", 3, "", false}, std::nullopt, 3, std::nullopt, std::nullopt},
        {{"hi", 5, "", false}, std::nullopt, 5, std::nullopt, std::nullopt},
        {{"hi", 255, "a b", true}, std::nullopt, 5, "a b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form.content + "|" + c.form.contact);
        // Counts calls to the OS-text callback, to show when the OS is read.
        int os_runs = 0;
        auto input = feedback_input(c.form, [&] {
            ++os_runs;
            return std::string("Windows");
        });
        if (c.refusal) {
            ASSERT_FALSE(input.has_value());
            EXPECT_EQ(input.error(), *c.refusal);
            // A refused form never reads the OS text.
            EXPECT_EQ(os_runs, 0);
            continue;
        }
        ASSERT_TRUE(input.has_value());
        // Content passes through exactly as typed; only its emptiness test ignores whitespace.
        EXPECT_EQ(input->content, c.form.content);
        EXPECT_EQ(input->rating, c.rating);
        EXPECT_EQ(input->contact, c.contact);
        EXPECT_EQ(input->forward_to_github, c.forward);
        EXPECT_EQ(input->platform, Platform::Windows);
        EXPECT_EQ(os_runs, 1);
    }
}

// submit_feedback repeats the forwarding check on a raw input and runs it before looking for the
// project key. A missing or blank contact therefore gives the contact text even on a keyless
// client.
TEST(ServiceRequests, ForwardingWithoutContactIsRefusedBeforeTheProjectKey) {
    auto transport = std::make_shared<ScriptedTransport>();
    auto keyless = client_over(transport, std::nullopt);
    ASSERT_TRUE(keyless);
    for (std::optional<std::string> contact : {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
        CreateFeedbackInput input;
        input.content = "hi";
        input.contact = contact;
        input.forward_to_github = true;
        auto sent = submit_feedback(*keyless, input);
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(relvio_error_text(sent.error()), "转发到 GitHub Issue 需要联系方式：请先填写 contact");
    }
    CreateFeedbackInput input;
    input.content = "hi";
    input.contact = "me";
    input.forward_to_github = true;
    auto sent = submit_feedback(*keyless, input);
    ASSERT_FALSE(sent.has_value());
    // A non-blank contact passes the first check, so the next failure is the missing key, still
    // before any request.
    EXPECT_EQ(sent.error().kind, RelvioError::Kind::MissingProjectKey);
    EXPECT_TRUE(transport->requests().empty());
}

// Every command through a keyless client, whether reached via a ClientSource or directly, fails
// with the same missing-key text and sends nothing.
TEST(ServiceRequests, WithoutProjectKeyNothingIsSent) {
    auto transport = std::make_shared<ScriptedTransport>();
    auto keyless = client_over(transport, std::nullopt);
    ASSERT_TRUE(keyless);
    const std::string text = "未设置 project_key：请在创建客户端时传入，或调用 set_project_key()";
    auto source = testing::source_of(keyless);
    EXPECT_EQ(relvio_error_text(relvio_check_update(source, false, "en").error()), text);
    EXPECT_EQ(relvio_error_text(relvio_announcements(source, 5, "en").error()), text);
    EXPECT_EQ(relvio_error_text(relvio_feedback_options(source).error()), text);
    EXPECT_EQ(relvio_error_text(relvio_upload_log(source, upload_log_input("x", "Windows")).error()), text);
    EXPECT_EQ(relvio_error_text(get_project(*keyless, "en").error()), text);
    EXPECT_TRUE(transport->requests().empty());
}

// A second reply of 200 is queued behind the 503, so a retried POST would succeed. The expected
// failure text and request count show that each POST goes out once.
TEST(ServiceRequests, PostsAreSentOnceEvenWhenTheServiceIsUnavailable) {
    const std::vector<std::pair<const char*, std::function<std::string(const ClientSource&)>>> posts = {
        {"check update",
         [](const ClientSource& s) { return relvio_error_text(relvio_check_update(s, true, "en").error()); }},
        {"feedback",
         [](const ClientSource& s) {
             return relvio_error_text(relvio_submit_feedback(s, form_input({"hi", std::nullopt, "", false})).error());
         }},
        {"log",
         [](const ClientSource& s) {
             return relvio_error_text(relvio_upload_log(s, upload_log_input("x", "Windows")).error());
         }},
    };
    for (const auto& [name, run] : posts) {
        SCOPED_TRACE(name);
        auto transport = std::make_shared<ScriptedTransport>();
        transport->reply(503, R"({"message":"busy"})");
        transport->reply(200, "{}");
        // The error text is the status in brackets followed by the reply's message.
        EXPECT_EQ(run(testing::source_of(client_over(transport))), "[503] busy");
        // The queued 200 reply is left unused.
        EXPECT_EQ(transport->requests().size(), 1u);
    }
}

// When the source cannot build a client, each command returns that build error unchanged, here an
// InvalidBaseUrl error naming the URL.
TEST(ServiceRequests, AClientThatCannotBeBuiltIsTheCommandsError) {
    const std::string text = "base_url 不合法：ftp://x";
    auto source = testing::failing_source();
    EXPECT_EQ(relvio_error_text(relvio_check_update(source, false, "en").error()), text);
    EXPECT_EQ(relvio_error_text(relvio_announcements(source, 5, "en").error()), text);
    EXPECT_EQ(relvio_error_text(relvio_feedback_options(source).error()), text);
    EXPECT_EQ(relvio_error_text(relvio_submit_feedback(source, CreateFeedbackInput{"x"}).error()), text);
    EXPECT_EQ(relvio_error_text(relvio_upload_log(source, upload_log_input("x", "Windows")).error()), text);
}

// Logs up to 4096 bytes pass unchanged. Longer ones become the 46-byte note followed by the last
// 4050 bytes (4096 - 46).
TEST(ServiceRequests, LongLogsKeepTheirEndBehindTheNote) {
    const std::string prefix(kLogCutPrefix);
    ASSERT_EQ(prefix.size(), 46u);

    const std::string exact(4096, 'a');
    EXPECT_EQ(cut_log_for_upload(exact), exact);

    std::string one_over(4097, 'a');
    one_over[0] = 'b';
    one_over[47] = 'c';  // the first byte kept
    // 4097 - 4050 = 47, so bytes 0..46, including the 'b', are dropped and the result is exactly
    // 4096 bytes.
    const std::string cut = cut_log_for_upload(one_over);
    EXPECT_EQ(cut.size(), 4096u);
    EXPECT_EQ(cut, prefix + one_over.substr(47));

    std::string ascii;
    for (int i = 0; i < 10000; ++i) ascii.push_back(static_cast<char>('0' + i % 10));
    // 10000 digits: the note plus the last 4050, starting at index 5950.
    EXPECT_EQ(cut_log_for_upload(ascii), prefix + ascii.substr(10000 - 4050));

    // "日" is three bytes; the cut point falls on its second and third byte.
    for (std::size_t inside : {1u, 2u}) {
        SCOPED_TRACE(inside);
        // With inside = 1, the text is 99 'x', the three bytes of 日 at 99..101, and 4048 'z', so
        // 4150 bytes in all. The start is 4150 - 4050 = 100, the character's second byte.
        const std::string tail(4050 - 3 + inside, 'z');
        std::string text = std::string(100 - inside, 'x') + "日" + tail;
        const std::size_t start = text.size() - 4050;
        ASSERT_EQ(static_cast<unsigned char>(text[start]) & 0xC0, 0x80u);
        // The partial character's remaining bytes are skipped, so only the 'z' tail follows the
        // note and the result is shorter than 4096.
        EXPECT_EQ(cut_log_for_upload(text), prefix + tail);
    }
    // Empty input stays empty, with no note.
    EXPECT_EQ(cut_log_for_upload(""), "");
}

}  // namespace
}  // namespace veilmark::update_client
