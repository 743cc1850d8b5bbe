// The small key-value store behind the analytics queue: the queue, the
// anonymous id and the opt-out survive restarts in it. Three forms: a JSON
// file (one object of strings, written compact), a map in memory, or none.
// Reads and writes never report failure: an unreadable file reads as empty
// and a write that fails leaves the previous file in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veilmark::update_client {

using StoreMap = std::map<std::string, std::string, std::less<>>;

class AnalyticsStore {
public:
    // A store kept in this file. Every get, set and remove reads the whole
    // file; set and remove write it whole again, through a temporary file
    // renamed over it, under one lock per file shared by the whole process,
    // so concurrent writers never tear or mix the file and never lose each
    // other's keys.
    static AnalyticsStore file(std::filesystem::path path);
    // A store that lives only in memory (lost at exit).
    static AnalyticsStore memory();
    // A store that keeps nothing.
    static AnalyticsStore none();

    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string value);
    void remove(std::string_view key);

    [[nodiscard]] bool is_file() const { return form_ == Form::File; }
    // The file of a file store; empty otherwise.
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    enum class Form : std::uint8_t { File, Memory, None };
    struct Memory;

    AnalyticsStore(Form form, std::filesystem::path path);

    Form form_;
    std::filesystem::path path_;
    std::shared_ptr<Memory> memory_;
};

// The file's content as a map: an object whose members are all strings,
// with only white space around it; anything else reads as an empty map.
// Of a key given twice the later value counts.
StoreMap parse_store_text(std::string_view text);
// The map as compact JSON.
std::string store_text(const StoreMap& map);
// The temporary file a store file is written through: its extension
// replaced by the process id and ".tmp" ("relvio_analytics.1234.tmp").
std::filesystem::path store_temporary_path(const std::filesystem::path& store, std::uint32_t process_id);

}  // namespace veilmark::update_client
