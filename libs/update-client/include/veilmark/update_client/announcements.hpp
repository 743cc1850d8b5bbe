// The maker's announcements for this program, as the page lists them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veilmark/common/json.hpp"
#include "veilmark/update_client/client_options.hpp"
#include "veilmark/update_client/client_source.hpp"
#include "veilmark/update_client/relvio_client.hpp"
#include "veilmark/update_client/relvio_error.hpp"

namespace veilmark::update_client {

// The query of the list request; values without a value are left out.
struct AnnouncementQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::uint32_t> offset;
    std::optional<Platform> platform;
    std::optional<std::string> version;
    std::optional<std::string> locale;
};

struct AnnouncementTranslation {
    std::string locale;
    std::optional<std::string> title;
    std::optional<std::string> content;
    bool is_hidden = false;
};

struct AnnouncementItem {
    std::string id;
    std::string title;
    std::string content;
    bool is_pinned = false;
    bool is_hidden = false;
    std::vector<Platform> platforms;
    std::optional<std::string> author;
    std::optional<std::string> min_comparable_version;
    std::optional<std::string> max_comparable_version;
    std::optional<std::string> locale;
    std::optional<std::vector<AnnouncementTranslation>> translations;
    std::int64_t published_at = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct AnnouncementList {
    std::vector<AnnouncementItem> data;
    std::int64_t total = 0;
};

// What the page gets for each visible announcement.
struct Announcement {
    std::string id;
    std::string title;
    std::string content;
    bool is_pinned = false;
    bool is_hidden = false;
    std::optional<std::string> author;
    std::int64_t published_at = 0;
};

// 0 becomes 1, 50 and above become 50.
std::uint32_t clamp_announcement_limit(std::uint32_t limit);

// This program's query: the clamped limit, windows, version 3.2.0, the locale.
AnnouncementQuery announcement_query(std::uint32_t limit, std::string locale);

// GET "/announcements" with limit, offset, platform, version and locale.
ServiceRequest announcements_request(const AnnouncementQuery& query);

std::expected<AnnouncementList, json::Error> decode_announcement_list(const json::Value& value);

std::expected<AnnouncementList, RelvioError> list_announcements(const RelvioClient& client,
                                                                const AnnouncementQuery& query);

// The items that are not hidden, in the service's order.
std::vector<Announcement> visible_announcements(const std::vector<AnnouncementItem>& items);

json::Value announcement_to_json(const Announcement& announcement);
json::Value announcements_to_json(const std::vector<Announcement>& announcements);

// The command's work: one request, every failure as an error.
std::expected<std::vector<Announcement>, RelvioError> relvio_announcements(const ClientSource& client,
                                                                           std::uint32_t limit,
                                                                           std::string locale);

}  // namespace veilmark::update_client
