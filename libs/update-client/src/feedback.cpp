/*
 * Reads the project's feedback options and submits user feedback to the service. feedback_input
 * turns a form into a CreateFeedbackInput, refusing empty content or a forward request without a
 * contact, and attaches program facts. relvio_submit_feedback then gets a client, and
 * submit_feedback checks the contact rule again, sends a POST built by feedback_body and decodes
 * the stored item. relvio_feedback_options makes the same round trip for the options and keeps
 * only two flags.
 */
#include "veilmark/update_client/feedback.hpp"

#include <algorithm>
#include <array>
#include <bitset>

#include "reply_fields.hpp"
#include "veilmark/common/config_words.hpp"
#include "veilmark/update_client/program_facts.hpp"

namespace veilmark::update_client {

namespace {

using reply::Status;

constexpr std::array<std::string_view, 3> kOptionsKeys = {"project_key", "github_forward_available",
                                                          "contact_required_for_forward"};

// Order matches the case indexes in decode_feedback_item, and the required bits below are indexes
// into this list.
constexpr std::array<std::string_view, 19> kItemKeys = {
    "id",         "user_id",          "rating",       "content",      "contact",      "is_hidden", "platform",
    "platform_version", "custom_data", "forwarded_to_github", "github_issue_number", "github_issue_url", "ip",
    "user_agent", "country_code",     "country_name", "region_name",  "city",         "created_at",
};
// id, content, is_hidden, forwarded_to_github, created_at
const std::bitset<19> kItemRequired = reply::required_fields<19>({0, 3, 5, 9, 18});

std::optional<std::uint8_t> clamp_rating(std::optional<std::uint8_t> rating) {
    if (!rating) return std::nullopt;
    // For example, 0 becomes 1 and 9 becomes 5; a missing rating stays absent.
    return std::clamp<std::uint8_t>(*rating, 1, 5);
}

bool has_contact(const CreateFeedbackInput& input) {
    // A whitespace-only contact counts as none.
    return input.contact && !trim_white_space(*input.contact).empty();
}

}  // namespace

ServiceRequest feedback_options_request() {
    ServiceRequest request;
    request.method = HttpMethod::Get;
    request.path_suffix = "/feedbacks/options";
    return request;
}

std::expected<PublicFeedbackOptions, json::Error> decode_public_feedback_options(const json::Value& value) {
    // All three option keys must be present.
    return reply::read_fields(value, "struct PublicFeedbackOptions", kOptionsKeys,
                              reply::required_fields<3>({0, 1, 2}), PublicFeedbackOptions{},
                              [](PublicFeedbackOptions& o, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(o.project_key, v, json::read_string);
                                      case 1: return reply::required(o.github_forward_available, v, json::read_bool);
                                      default:
                                          return reply::required(o.contact_required_for_forward, v, json::read_bool);
                                  }
                              });
}

std::expected<PublicFeedbackOptions, RelvioError> get_feedback_options(const RelvioClient& client) {
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, feedback_options_request());
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<PublicFeedbackOptions>(*reply, decode_public_feedback_options);
}

json::Value feedback_options_to_json(const FeedbackOptions& options) {
    json::Value out = json::make_object();
    out.add("github_forward_available", options.github_forward_available);
    out.add("contact_required_for_forward", options.contact_required_for_forward);
    return out;
}

json::Value feedback_body(const CreateFeedbackInput& input) {
    json::Value body = json::make_object();
    // Content is always sent. Each optional field is sent only when set, so an unset field is left
    // out rather than sent as null.
    body.add("content", input.content);
    if (input.user_id) body.add("user_id", *input.user_id);
    if (input.rating) body.add("rating", *input.rating);
    if (input.contact) body.add("contact", *input.contact);
    if (input.forward_to_github) body.add("forward_to_github", *input.forward_to_github);
    if (input.is_hidden) body.add("is_hidden", *input.is_hidden);
    if (input.platform) body.add("platform", platform_word(*input.platform));
    if (input.platform_version) body.add("platform_version", *input.platform_version);
    if (input.custom_data) body.add("custom_data", *input.custom_data);
    return body;
}

ServiceRequest submit_feedback_request(const CreateFeedbackInput& input) {
    ServiceRequest request;
    request.method = HttpMethod::Post;
    request.path_suffix = "/feedbacks";
    request.body = feedback_body(input);
    return request;
}

std::expected<FeedbackItem, json::Error> decode_feedback_item(const json::Value& value) {
    return reply::read_fields(
        value, "struct FeedbackItem", kItemKeys, kItemRequired, FeedbackItem{},
        [](FeedbackItem& item, std::size_t index, const json::Value& v) -> Status {
            switch (index) {
                case 0: return reply::required(item.id, v, json::read_string);
                case 1: return reply::optional(item.user_id, v, json::read_string);
                case 2: return reply::optional(item.rating, v, reply::read_i32);
                case 3: return reply::required(item.content, v, json::read_string);
                case 4: return reply::optional(item.contact, v, json::read_string);
                case 5: return reply::required(item.is_hidden, v, json::read_bool);
                case 6: return reply::optional(item.platform, v, reply::read_platform);
                case 7: return reply::optional(item.platform_version, v, json::read_string);
                case 8: return reply::optional(item.custom_data, v, reply::read_any);
                case 9: return reply::required(item.forwarded_to_github, v, json::read_bool);
                case 10: return reply::optional(item.github_issue_number, v, json::read_i64);
                case 11: return reply::optional(item.github_issue_url, v, json::read_string);
                case 12: return reply::optional(item.ip, v, json::read_string);
                case 13: return reply::optional(item.user_agent, v, json::read_string);
                case 14: return reply::optional(item.country_code, v, json::read_string);
                case 15: return reply::optional(item.country_name, v, json::read_string);
                case 16: return reply::optional(item.region_name, v, json::read_string);
                case 17: return reply::optional(item.city, v, json::read_string);
                default: return reply::required(item.created_at, v, json::read_i64);
            }
        });
}

std::expected<FeedbackItem, RelvioError> submit_feedback(const RelvioClient& client, const CreateFeedbackInput& input) {
    // Checked before any network call, so a forward without a contact fails locally with
    // ContactRequired.
    if (input.forward_to_github.value_or(false) && !has_contact(input)) {
        return std::unexpected(RelvioError::of(RelvioError::Kind::ContactRequired));
    }
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, submit_feedback_request(input));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<FeedbackItem>(*reply, decode_feedback_item);
}

std::expected<CreateFeedbackInput, FeedbackRefusal> feedback_input(const FeedbackForm& form,
                                                                   const std::function<std::string()>& os_text) {
    // Content is tested in trimmed form but stored as typed.
    if (trim_white_space(form.content).empty()) return std::unexpected(FeedbackRefusal::EmptyContent);
    const std::string_view contact = trim_white_space(form.contact);
    if (form.forward_to_github && contact.empty()) return std::unexpected(FeedbackRefusal::ContactMissing);

    CreateFeedbackInput input;
    input.content = form.content;
    input.rating = clamp_rating(form.rating);
    // The contact is stored trimmed, and only when it is not blank.
    if (!contact.empty()) input.contact = std::string(contact);
    // A false value leaves forward_to_github unset, so it is not sent at all.
    if (form.forward_to_github) input.forward_to_github = true;
    input.platform = Platform::Windows;
    // os_text is called once for each accepted form and not at all when the form is refused.
    input.custom_data = program_facts(os_text());
    return input;
}

std::expected<FeedbackOptions, RelvioError> relvio_feedback_options(const ClientSource& client) {
    auto built = client();
    if (!built) return std::unexpected(std::move(built.error()));
    auto options = get_feedback_options(**built);
    if (!options) return std::unexpected(std::move(options.error()));
    // The project_key from the reply is dropped.
    return FeedbackOptions{options->github_forward_available, options->contact_required_for_forward};
}

std::expected<void, RelvioError> relvio_submit_feedback(const ClientSource& client, const CreateFeedbackInput& input) {
    auto built = client();
    if (!built) return std::unexpected(std::move(built.error()));
    auto stored = submit_feedback(**built, input);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The stored item is discarded; only success or the error is reported.
    return {};
}

}  // namespace veilmark::update_client
