// The page's files, embedded in the program Brotli-compressed, looked up by
// exact path ("/index.html", "/assets/app.js"); sent compressed to clients
// that accept Brotli, decoded (once) for the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veilmark::config {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // decoded size
};

// The table made by the build from the page's build output.
std::span<const EmbeddedAsset> embedded_assets();

// One page file: its bytes as embedded (Brotli) and, once first asked for,
// decoded. Shared by the server's threads.
class Asset {
public:
    Asset(std::span<const std::uint8_t> compressed, std::size_t size, std::string_view content_type)
        : compressed_(compressed), size_(size), content_type_(content_type) {}
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

    // The Brotli bytes, to send as they are to a client that accepts them.
    [[nodiscard]] std::span<const std::uint8_t> compressed() const { return compressed_; }
    [[nodiscard]] std::string_view content_type() const { return content_type_; }
    // The decoded bytes (decoded at the first call, then kept), or null
    // when the stored bytes do not decode to the recorded size.
    [[nodiscard]] const std::string* bytes() const;

private:
    std::span<const std::uint8_t> compressed_;
    std::size_t size_;
    std::string_view content_type_;
    mutable std::once_flag decoded_once_;
    mutable std::optional<std::string> decoded_;
};

// "text/html; charset=utf-8" and so on, by the path's extension.
std::string_view content_type_for(std::string_view path);

class AssetStore {
public:
    // Takes the table; the index page is decoded now (it is always sent
    // decoded, with its nonces), every other file when a client first needs
    // it decoded. An index page that does not decode is an error.
    static std::expected<AssetStore, std::string> decode(std::span<const EmbeddedAsset> table);

    AssetStore() = default;
    AssetStore(AssetStore&&) = default;
    AssetStore& operator=(AssetStore&&) = default;

    // The entry stored under exactly this path, or null.
    [[nodiscard]] const Asset* find(std::string_view path) const;
    [[nodiscard]] std::size_t size() const { return assets_.size(); }

private:
    std::map<std::string, std::unique_ptr<Asset>, std::less<>> assets_;
};

// Whether an Accept-Encoding header value admits Brotli ("br" listed
// without q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace veilmark::config
