/*
 * Fetches project announcements from the service and reduces them to the visible items the program
 * shows. relvio_announcements builds a query for this program's platform and version and gets a
 * client from the ClientSource. It sends the GET through list_announcements and decodes the reply
 * with decode_announcement_list, which decodes every item and its translations. The decoders match
 * the key lists below to their switch cases by index, so the order of a list and its cases must
 * change together.
 */
#include "veilmark/update_client/announcements.hpp"

#include <algorithm>
#include <array>
#include <bitset>

#include "reply_fields.hpp"

namespace veilmark::update_client {

namespace {

using reply::Status;

// Upper bound for the page size: clamp_announcement_limit turns 0 into 1 and 80 into 50.
constexpr std::uint32_t kMaxAnnouncements = 50;

constexpr std::array<std::string_view, 4> kTranslationKeys = {"locale", "title", "content", "is_hidden"};

// The required-field bits below are indexes into this list; reordering it means updating them.
constexpr std::array<std::string_view, 14> kItemKeys = {
    "id",     "title",  "content", "is_pinned", "is_hidden", "platforms",  "author", "min_comparable_version",
    "max_comparable_version", "locale", "translations", "published_at", "created_at", "updated_at",
};
// id, title, content, is_pinned, is_hidden, published_at, created_at, updated_at
const std::bitset<14> kItemRequired = reply::required_fields<14>({0, 1, 2, 3, 4, 11, 12, 13});

constexpr std::array<std::string_view, 2> kListKeys = {"data", "total"};

std::expected<AnnouncementTranslation, json::Error> decode_translation(const json::Value& value) {
    // Only locale has to be present in a translation.
    return reply::read_fields(value, "struct AnnouncementTranslation", kTranslationKeys,
                              reply::required_fields<4>({0}), AnnouncementTranslation{},
                              [](AnnouncementTranslation& t, std::size_t index, const json::Value& v) -> Status {
                                  switch (index) {
                                      case 0: return reply::required(t.locale, v, json::read_string);
                                      case 1: return reply::optional(t.title, v, json::read_string);
                                      case 2: return reply::optional(t.content, v, json::read_string);
                                      default: return reply::required(t.is_hidden, v, json::read_bool);
                                  }
                              });
}

std::expected<AnnouncementItem, json::Error> decode_item(const json::Value& value) {
    return reply::read_fields(
        value, "struct AnnouncementItem", kItemKeys, kItemRequired, AnnouncementItem{},
        [](AnnouncementItem& item, std::size_t index, const json::Value& v) -> Status {
            switch (index) {
                case 0: return reply::required(item.id, v, json::read_string);
                case 1: return reply::required(item.title, v, json::read_string);
                case 2: return reply::required(item.content, v, json::read_string);
                case 3: return reply::required(item.is_pinned, v, json::read_bool);
                case 4: return reply::required(item.is_hidden, v, json::read_bool);
                case 5: return reply::list(item.platforms, v, reply::read_platform);
                case 6: return reply::optional(item.author, v, json::read_string);
                case 7: return reply::optional(item.min_comparable_version, v, json::read_string);
                case 8: return reply::optional(item.max_comparable_version, v, json::read_string);
                case 9: return reply::optional(item.locale, v, json::read_string);
                case 10: return reply::optional_list(item.translations, v, decode_translation);
                case 11: return reply::required(item.published_at, v, json::read_i64);
                case 12: return reply::required(item.created_at, v, json::read_i64);
                default: return reply::required(item.updated_at, v, json::read_i64);
            }
        });
}

}  // namespace

std::uint32_t clamp_announcement_limit(std::uint32_t limit) {
    return std::clamp<std::uint32_t>(limit, 1, kMaxAnnouncements);
}

AnnouncementQuery announcement_query(std::uint32_t limit, std::string locale) {
    AnnouncementQuery query;
    query.limit = clamp_announcement_limit(limit);
    // Platform and version always describe this program; offset is left unset.
    query.platform = Platform::Windows;
    query.version = std::string(kProgramVersion);
    query.locale = std::move(locale);
    return query;
}

ServiceRequest announcements_request(const AnnouncementQuery& query) {
    auto number = [](const std::optional<std::uint32_t>& n) -> std::optional<std::string> {
        if (!n) return std::nullopt;
        return std::to_string(*n);
    };
    ServiceRequest request;
    request.method = HttpMethod::Get;
    request.path_suffix = "/announcements";
    // Every pair is added in a fixed order even when its value is empty; how empty values are sent
    // is up to the request sender.
    request.query.push_back(QueryPair{"limit", number(query.limit)});
    request.query.push_back(QueryPair{"offset", number(query.offset)});
    request.query.push_back(QueryPair{
        "platform", query.platform ? std::optional<std::string>(platform_word(*query.platform)) : std::nullopt});
    request.query.push_back(QueryPair{"version", query.version});
    request.query.push_back(QueryPair{"locale", query.locale});
    return request;
}

std::expected<AnnouncementList, json::Error> decode_announcement_list(const json::Value& value) {
    return reply::read_fields(value, "struct ListResponse", kListKeys, reply::required_fields<2>({0, 1}),
                              AnnouncementList{},
                              [](AnnouncementList& list, std::size_t index, const json::Value& v) -> Status {
                                  // Both data and total must be present; data is decoded item by
                                  // item with decode_item.
                                  if (index == 0) return reply::required(list.data, v, [](const json::Value& d) {
                                      return json::read_list<AnnouncementItem>(d, decode_item);
                                  });
                                  return reply::required(list.total, v, json::read_i64);
                              });
}

std::expected<AnnouncementList, RelvioError> list_announcements(const RelvioClient& client,
                                                                const AnnouncementQuery& query) {
    // A missing project key fails before any request is sent.
    auto key = client.require_project_key();
    if (!key) return std::unexpected(std::move(key.error()));
    auto reply = client.send_request(*key, announcements_request(query));
    if (!reply) return std::unexpected(std::move(reply.error()));
    return decode_reply<AnnouncementList>(*reply, decode_announcement_list);
}

std::vector<Announcement> visible_announcements(const std::vector<AnnouncementItem>& items) {
    std::vector<Announcement> out;
    for (const AnnouncementItem& item : items) {
        // Hidden items are skipped, so every returned Announcement has is_hidden false.
        // Translations, platforms and version bounds are not carried over.
        if (item.is_hidden) continue;
        out.push_back(Announcement{item.id, item.title, item.content, item.is_pinned, item.is_hidden, item.author,
                                   item.published_at});
    }
    return out;
}

json::Value announcement_to_json(const Announcement& announcement) {
    json::Value out = json::make_object();
    out.add("id", announcement.id);
    out.add("title", announcement.title);
    out.add("content", announcement.content);
    out.add("is_pinned", announcement.is_pinned);
    out.add("is_hidden", announcement.is_hidden);
    // author is optional, so it goes through reply::text_or_null instead of being added directly.
    out.add("author", reply::text_or_null(announcement.author));
    out.add("published_at", announcement.published_at);
    return out;
}

json::Value announcements_to_json(const std::vector<Announcement>& announcements) {
    return json::make_array_of(announcements, announcement_to_json);
}

std::expected<std::vector<Announcement>, RelvioError> relvio_announcements(const ClientSource& client,
                                                                           std::uint32_t limit,
                                                                           std::string locale) {
    // The limit is clamped here; the total from the reply is discarded below.
    const AnnouncementQuery query = announcement_query(limit, std::move(locale));
    // Building the client can fail; that error is returned unchanged.
    auto built = client();
    if (!built) return std::unexpected(std::move(built.error()));
    auto list = list_announcements(**built, query);
    if (!list) return std::unexpected(std::move(list.error()));
    return visible_announcements(list->data);
}

}  // namespace veilmark::update_client
