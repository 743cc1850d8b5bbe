// The feedback form's two operations: what the service offers for turning
// feedback into a GitHub issue, and sending one feedback. The contact a
// user leaves is sent to the service only: never logged, never stored.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

struct PublicFeedbackOptions {
    std::string project_key;
    bool github_forward_available = false;
    bool contact_required_for_forward = false;
};

// What the page gets.
struct FeedbackOptions {
    bool github_forward_available = false;
    bool contact_required_for_forward = false;
};

// The request body; members without a value are left out.
struct CreateFeedbackInput {
    std::string content;
    std::optional<std::string> user_id;
    std::optional<std::uint8_t> rating;
    std::optional<std::string> contact;
    std::optional<bool> forward_to_github;
    std::optional<bool> is_hidden;
    std::optional<Platform> platform;
    std::optional<std::string> platform_version;
    std::optional<json::Value> custom_data;
};

// The service's record of a stored feedback; only checked, then dropped.
struct FeedbackItem {
    std::string id;
    std::optional<std::string> user_id;
    std::optional<std::int32_t> rating;
    std::string content;
    std::optional<std::string> contact;
    bool is_hidden = false;
    std::optional<Platform> platform;
    std::optional<std::string> platform_version;
    std::optional<json::Value> custom_data;
    bool forwarded_to_github = false;
    std::optional<std::int64_t> github_issue_number;
    std::optional<std::string> github_issue_url;
    std::optional<std::string> ip;
    std::optional<std::string> user_agent;
    std::optional<std::string> country_code;
    std::optional<std::string> country_name;
    std::optional<std::string> region_name;
    std::optional<std::string> city;
    std::int64_t created_at = 0;
};

// GET "/feedbacks/options".
ServiceRequest feedback_options_request();
std::expected<PublicFeedbackOptions, json::Error> decode_public_feedback_options(const json::Value& value);
std::expected<PublicFeedbackOptions, RelvioError> get_feedback_options(const RelvioClient& client);
json::Value feedback_options_to_json(const FeedbackOptions& options);

json::Value feedback_body(const CreateFeedbackInput& input);
// POST "/feedbacks" with the body.
ServiceRequest submit_feedback_request(const CreateFeedbackInput& input);
std::expected<FeedbackItem, json::Error> decode_feedback_item(const json::Value& value);
// Forwarding without a contact fails with ContactRequired before anything
// else, the project key next.
std::expected<FeedbackItem, RelvioError> submit_feedback(const RelvioClient& client, const CreateFeedbackInput& input);

// What the page asked for, as the command received it.
struct FeedbackForm {
    std::string content;
    std::optional<std::uint8_t> rating;
    std::string contact;
    bool forward_to_github = false;
};

// Why a feedback was not sent before anything went out.
enum class FeedbackRefusal { EmptyContent, ContactMissing };

// The body for a form: the content as written, the rating brought into 1..5,
// the trimmed contact when not empty, forwarding only when asked, windows,
// and the program facts with `os_text()` (run only for a form that passes).
std::expected<CreateFeedbackInput, FeedbackRefusal> feedback_input(const FeedbackForm& form,
                                                                   const std::function<std::string()>& os_text);

std::expected<FeedbackOptions, RelvioError> relvio_feedback_options(const ClientSource& client);
std::expected<void, RelvioError> relvio_submit_feedback(const ClientSource& client, const CreateFeedbackInput& input);

}  // namespace veilmark::update_client
