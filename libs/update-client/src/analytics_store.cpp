/*
 * Implements AnalyticsStore, a map from string keys to string values kept in a JSON file, in
 * memory, or nowhere. On each call a file store reads the whole file, changes one key and writes
 * it back, all under a process-wide mutex chosen by file path. Each write goes to a temporary file
 * that is then renamed over the store. A missing or unreadable file reads as an empty map.
 */
#include "veilmark/update_client/analytics_store.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "veilmark/common/file_system.hpp"
#include "veilmark/common/json.hpp"

namespace veilmark::update_client {
namespace {

constexpr int kRenameAttempts = 20;
constexpr std::chrono::milliseconds kRenamePause{5};

std::string lock_key(const std::filesystem::path& file) {
    // Resolves the folder ("." for a bare file name) and lowercases ASCII, so spellings of one
    // path that differ only in case share one lock.
    std::filesystem::path full = final_path(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
    std::string key = path_text(full / file.filename());
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// One lock per store file for the whole process. The locks are never
// dropped: a process touches one or two store files.
std::mutex& file_lock(const std::filesystem::path& file) {
    // Guards only the registry itself, not the store files.
    static std::mutex registry_mutex;
    // unique_ptr keeps each mutex at a fixed address when the map rehashes, so the references
    // handed out stay valid.
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> registry;
    const std::string key = lock_key(file);
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

StoreMap read_store_file(const std::filesystem::path& file) {
    auto bytes = read_file_bytes(file);
    if (!bytes) return {};
    return parse_store_text(*bytes);
}

void save_store_file(const std::filesystem::path& file, const StoreMap& map) {
    const std::filesystem::path folder = file.parent_path();
    // If creating the folder, writing or renaming fails, the update is silently dropped and the
    // old file stays in place.
    if (!folder.empty() && !create_folders(folder)) return;
    // A temporary name per process keeps two processes from writing the same temporary file.
    const std::filesystem::path temporary = store_temporary_path(file, current_process_id());
    if (!write_file_flushed(temporary, store_text(map))) {
        (void)remove_file(temporary);
        return;
    }
    // A reader elsewhere holding the store open makes the replace fail for a
    // moment on Windows; try again briefly before giving the write up.
    for (int attempt = 1;; ++attempt) {
        if (rename_replacing(temporary, file)) return;
        // Up to 20 attempts with 19 pauses of 5 ms, about 95 ms of waiting in total.
        if (attempt == kRenameAttempts) break;
        std::this_thread::sleep_for(kRenamePause);
    }
    (void)remove_file(temporary);
}

}  // namespace

struct AnalyticsStore::Memory {
    std::mutex mutex;
    StoreMap map;
};

AnalyticsStore::AnalyticsStore(Form form, std::filesystem::path path) : form_(form), path_(std::move(path)) {
    // Copies of a memory store share this one map through the shared_ptr.
    if (form_ == Form::Memory) memory_ = std::make_shared<Memory>();
}

AnalyticsStore AnalyticsStore::file(std::filesystem::path path) { return {Form::File, std::move(path)}; }
AnalyticsStore AnalyticsStore::memory() { return {Form::Memory, {}}; }
AnalyticsStore AnalyticsStore::none() { return {Form::None, {}}; }

std::optional<std::string> AnalyticsStore::get(std::string_view key) const {
    switch (form_) {
        case Form::File: {
            std::lock_guard guard(file_lock(path_));
            StoreMap map = read_store_file(path_);
            if (auto found = map.find(key); found != map.end()) return std::move(found->second);
            return std::nullopt;
        }
        case Form::Memory: {
            std::lock_guard guard(memory_->mutex);
            if (auto found = memory_->map.find(key); found != memory_->map.end()) return found->second;
            return std::nullopt;
        }
        case Form::None: return std::nullopt;
    }
    return std::nullopt;
}

void AnalyticsStore::set(std::string_view key, std::string value) {
    switch (form_) {
        case Form::File: {
            // The lock only orders threads of this process; another process can still write
            // between this read and the rename.
            std::lock_guard guard(file_lock(path_));
            // A corrupt file reads as empty, so setting a key then replaces the file's contents
            // with that single key.
            StoreMap map = read_store_file(path_);
            map.insert_or_assign(std::string(key), std::move(value));
            save_store_file(path_, map);
            return;
        }
        case Form::Memory: {
            std::lock_guard guard(memory_->mutex);
            memory_->map.insert_or_assign(std::string(key), std::move(value));
            return;
        }
        case Form::None: return;
    }
}

void AnalyticsStore::remove(std::string_view key) {
    switch (form_) {
        case Form::File: {
            std::lock_guard guard(file_lock(path_));
            StoreMap map = read_store_file(path_);
            if (auto found = map.find(key); found != map.end()) map.erase(found);
            // Rewrites the file even when the key was absent.
            save_store_file(path_, map);
            return;
        }
        case Form::Memory: {
            std::lock_guard guard(memory_->mutex);
            if (auto found = memory_->map.find(key); found != memory_->map.end()) memory_->map.erase(found);
            return;
        }
        case Form::None: return;
    }
}

StoreMap parse_store_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return {};
    StoreMap map;
    for (const json::Member& member : parsed->as_object()) {
        // A single non-string value makes the whole text read as an empty map.
        if (!member.value.is_string()) return {};
        // When a key appears twice, the last value wins.
        map.insert_or_assign(member.key, member.value.as_string());
    }
    return map;
}

std::string store_text(const StoreMap& map) {
    json::Value object = json::make_object();
    for (const auto& [key, value] : map) object.add(key, json::Value(value));
    return json::write_compact(object);
}

std::filesystem::path store_temporary_path(const std::filesystem::path& store, std::uint32_t process_id) {
    std::filesystem::path temporary = store;
    // Replaces the extension with "<pid>.tmp". For example, "store.json" in process 1234 becomes
    // "store.1234.tmp".
    temporary.replace_extension(path_from_utf8(std::to_string(process_id) + ".tmp"));
    return temporary;
}

}  // namespace veilmark::update_client
