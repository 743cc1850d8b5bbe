// The page's files, embedded in the program Brotli-compressed, decoded once
// and looked up by exact path ("/index.html", "/assets/app.js").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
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

struct Asset {
    std::string bytes;
    std::string_view content_type;
};

// "text/html; charset=utf-8" and so on, by the path's extension.
std::string_view content_type_for(std::string_view path);

class AssetStore {
public:
    // Decodes every entry; an entry that does not decode to its recorded size
    // is an error naming it.
    static std::expected<AssetStore, std::string> decode(std::span<const EmbeddedAsset> table);

    // The entry stored under exactly this path, or null.
    [[nodiscard]] const Asset* find(std::string_view path) const;
    [[nodiscard]] std::size_t size() const { return assets_.size(); }

private:
    std::map<std::string, Asset, std::less<>> assets_;
};

}  // namespace veilmark::config
