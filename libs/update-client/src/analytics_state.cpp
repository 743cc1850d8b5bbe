/*
 * Turns analytics settings into a ready AnalyticsState. It names the store from the server origin
 * and project key, decides where the store lives and reloads any saved queue. Queued events travel
 * to and from the store as a compact JSON array through queue_text and parse_queue_text. Event ids
 * are random UUID-style strings drawn from a per-thread generator. system_analytics_clock bundles
 * that generator with steady and wall clocks for the state to use.
 */
#include "veilmark/update_client/analytics_state.hpp"

#include <array>
#include <random>
#include <thread>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json_decode.hpp"

namespace veilmark::update_client {
namespace {

// Order matters: read_queued_event switches on the index into this list, and its seen array covers
// the first three entries, which are required.
constexpr std::string_view kEventKeys[] = {"event_id", "name", "occurred_at", "properties"};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// 32-bit FNV-1a hash over the raw bytes.
std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

// Eight lowercase hex digits, most significant first and zero-padded. For example, 0x1a2b gives
// "00001a2b".
std::string hex8(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(8, '0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::mt19937_64& thread_generator() {
    // One generator per thread, so ids can be drawn without a lock. The seed mixes four
    // random_device words with the clock and the thread id hash, so threads started at the same
    // moment still diverge.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
        const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        std::seed_seq seed{device(), device(), device(), device(), static_cast<std::uint32_t>(now),
                           static_cast<std::uint32_t>(now >> 32), static_cast<std::uint32_t>(thread),
                           static_cast<std::uint32_t>(thread >> 32)};
        return std::mt19937_64(seed);
    }();
    return generator;
}

}  // namespace

json::Value queued_event_json(const QueuedEvent& event) {
    json::Value object = json::make_object();
    object.add("event_id", json::Value(event.event_id));
    object.add("name", json::Value(event.name));
    object.add("occurred_at", json::Value(event.occurred_at));
    if (event.properties) object.add("properties", *event.properties);
    return object;
}

std::expected<QueuedEvent, json::Error> read_queued_event(const json::Value& value) {
    QueuedEvent event;
    // Tracks only the three required keys; properties may be absent.
    std::array<bool, 3> seen{};
    auto read = json::read_record(value, "struct QueuedEvent", kEventKeys,
                                  [&](std::size_t index, const json::Value& member) -> std::expected<void, json::Error> {
                                      switch (index) {
                                          case 0: seen[0] = true; return json::read_into(event.event_id, member, json::read_string);
                                          case 1: seen[1] = true; return json::read_into(event.name, member, json::read_string);
                                          case 2: seen[2] = true; return json::read_into(event.occurred_at, member, json::read_i64);
                                          default:
                                              // A null properties value counts as absent; any
                                              // other value that is not an object is rejected.
                                              if (member.is_null()) return {};
                                              if (!member.is_object()) return std::unexpected(json::invalid_type(member, "a map"));
                                              event.properties = member;
                                              return {};
                                      }
                                  });
    if (!read) return std::unexpected(std::move(read.error()));
    // Reports the first required key that never appeared, in list order.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) return std::unexpected(json::missing_field(kEventKeys[i]));
    }
    return event;
}

std::string queue_text(const std::deque<QueuedEvent>& queue) {
    json::Value array = json::make_array();
    for (const QueuedEvent& event : queue) array.push(queued_event_json(event));
    return json::write_compact(array);
}

// Any parse or decode error gives nullopt rather than a partial list.
std::optional<std::vector<QueuedEvent>> parse_queue_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::nullopt;
    auto events = json::read_list<QueuedEvent>(*parsed, read_queued_event);
    if (!events) return std::nullopt;
    return std::move(*events);
}

std::string new_event_id() {
    std::mt19937_64& generator = thread_generator();
    const std::uint64_t a = generator();
    const std::uint64_t b = generator();
    std::array<unsigned char, 16> bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(a >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<unsigned char>(b >> (56 - 8 * i));
    }
    // Sets the version nibble to 4 and the variant bits to 10, the usual layout of a random UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

AnalyticsClock system_analytics_clock() {
    return AnalyticsClock{
        [] { return std::chrono::steady_clock::now(); },
        [] {
            const auto since = std::chrono::system_clock::now().time_since_epoch();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
            // A clock set before the epoch is reported as 0.
            return seconds < 0 ? std::int64_t{0} : static_cast<std::int64_t>(seconds);
        },
        [] { return new_event_id(); },
    };
}

AnalyticsOptions effective_analytics_options(AnalyticsOptions options) {
    // Only flush_at is adjusted, into the range 1 to 50. For example, 0 becomes 1 and 200 becomes
    // 50.
    if (options.flush_at < 1) options.flush_at = 1;
    if (options.flush_at > 50) options.flush_at = 50;
    return options;
}

std::string analytics_origin(std::string_view base_url) {
    const std::string_view trimmed = trim(base_url);
    const std::size_t separator = trimmed.find("://");
    // Text without "://" is only trimmed and lowercased.
    if (separator == std::string_view::npos) return lower(trimmed);
    const std::string scheme = lower(trimmed.substr(0, separator));
    std::string_view rest = trimmed.substr(separator + 3);
    // Drops the path by keeping only the text before the first slash.
    if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    std::string host = lower(rest);
    // Drops any user info up to and including the first '@'.
    if (const std::size_t at = host.find('@'); at != std::string::npos) host.erase(0, at + 1);
    const std::size_t bracket = host.find(']');
    // Searching for the port colon only after a ']' keeps the colons inside a bracketed IPv6 host
    // from being read as a port separator.
    const std::size_t colon = host.find(':', bracket == std::string::npos ? 0 : bracket);
    if (colon != std::string::npos) {
        const std::string_view port = std::string_view(host).substr(colon + 1);
        if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) host.erase(colon);
    }
    return scheme + "://" + host;
}

std::string analytics_store_name(const std::optional<std::string>& store_key,
                                 const std::optional<std::string>& project_key, std::string_view base_url) {
    // An explicit store key is used exactly as given.
    if (store_key) return *store_key;
    std::string key = lower(trim(project_key ? std::string_view(*project_key) : std::string_view("default")));
    // A blank or whitespace-only project key falls back to "default".
    if (key.empty()) key = "default";
    // The result is eight hex digits, a dash, then the key. The origin hash keeps the same project
    // key on different servers in separate stores, while URLs that differ only in case, path or
    // default port share one.
    return hex8(fnv1a32(analytics_origin(base_url))) + "-" + key;
}

std::string analytics_key_prefix(std::string_view store_name) {
    return "relvio.analytics." + std::string(store_name) + ".";
}

std::filesystem::path default_store_file(std::string_view store_name) {
    auto set = [](std::string_view name) -> std::optional<std::filesystem::path> {
        auto value = environment_path(name);
        // An empty variable counts as unset.
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    std::filesystem::path base;
    if (auto local = set("LOCALAPPDATA")) {
        base = *local;
    } else if (auto home = set("HOME")) {
        base = *home / "AppData" / "Local";
    } else if (auto profile = set("USERPROFILE")) {
        base = *profile / "AppData" / "Local";
    } else {
        std::error_code error;
        // On failure this overload returns an empty path, so the store file ends up relative to
        // the working directory.
        base = std::filesystem::temp_directory_path(error);
    }
    // Each character (not byte) is kept or becomes one "_"; at most 96.
    std::string safe;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < store_name.size() && characters < 96; ++characters) {
        const auto lead = static_cast<unsigned char>(store_name[i]);
        // Finds the length of the UTF-8 character from its lead byte: below 0xC0 one byte (stray
        // continuation bytes included), 0xF0 and up four, 0xE0 and up three, otherwise two. No
        // non-ASCII byte is in the kept set, so "ab é" becomes "ab__".
        const std::size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const char c = store_name[i];
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        safe.push_back(keep ? c : '_');
        // A truncated final sequence pushes i past the end, which simply ends the loop.
        i += length;
    }
    return base / "relvio-sdk" / path_from_utf8(safe + ".json");
}

AnalyticsStore analytics_store_for(const AnalyticsOptions& options, std::string_view store_name) {
    switch (options.storage) {
        case AnalyticsStorage::File:
            // An explicit store_path overrides the derived location.
            return AnalyticsStore::file(options.store_path ? *options.store_path : default_store_file(store_name));
        case AnalyticsStorage::Memory: return AnalyticsStore::memory();
        case AnalyticsStorage::None: return AnalyticsStore::none();
    }
    // Reached only for a value outside the listed enumerators.
    return AnalyticsStore::none();
}

std::shared_ptr<AnalyticsState> create_analytics_state(AnalyticsStore store, std::string store_name,
                                                       const AnalyticsOptions& options, AnalyticsClock clock) {
    std::shared_ptr<AnalyticsState> state(new AnalyticsState{.store = std::move(store),
                                                             .store_name = std::move(store_name),
                                                             .prefix = {},
                                                             .options = effective_analytics_options(options),
                                                             .clock = std::move(clock)});
    // Set after construction because store_name has been moved into the state.
    state->prefix = analytics_key_prefix(state->store_name);
    // The first flush_interval is therefore measured from creation.
    state->last_flush = state->clock.monotonic();
    // Only the exact text "1" counts as opted out.
    state->opted_out = state->store.get(state->key("opt_out")) == "1";
    // With require_consent set, collecting starts off until analytics_set_collecting turns it on.
    state->collecting = !state->options.require_consent;
    // A saved queue is reloaded only when events could be collected right away.
    if (state->options.enabled && !state->opted_out && !state->options.require_consent) {
        if (auto stored = state->store.get(state->key("queue"))) {
            if (auto events = parse_queue_text(*stored)) {
                // Keeps the newest events: with 120 saved and max_queue at 100, the first 20 are
                // dropped.
                const std::size_t keep = std::min<std::size_t>(events->size(), state->options.max_queue);
                state->queue.assign(std::make_move_iterator(events->end() - static_cast<std::ptrdiff_t>(keep)),
                                    std::make_move_iterator(events->end()));
            } else {
                // A saved queue that cannot be read is deleted.
                state->store.remove(state->key("queue"));
            }
        }
    }
    return state;
}

}  // namespace veilmark::update_client
