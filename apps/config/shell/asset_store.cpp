/*
 * Serves the page's embedded Brotli files by exact path and picks each file's content type by
 * suffix. AssetStore::decode builds one Asset per table entry and decodes only /index.html up
 * front. Every other Asset decodes itself lazily under a once_flag, so concurrent server threads
 * share a single decode. accepts_brotli reads an Accept-Encoding value to decide whether the
 * compressed bytes may be sent as they are.
 */
#include "shell/asset_store.hpp"

#include <brotli/decode.h>

#include <cctype>

#include "veilmark/common/config_words.hpp"

namespace veilmark::config {

// Suffixes are tried in table order and the first match wins; ends_with is case-sensitive, so
// "/a.css" gives text/css while "/a.CSS" or "/a" falls through to application/octet-stream.
std::string_view content_type_for(std::string_view path) {
    struct Kind {
        std::string_view suffix;
        std::string_view type;
    };
    static constexpr Kind kKinds[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".ico", "image/x-icon"},
        {".json", "application/json"},          {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const Kind& kind : kKinds)
        if (path.ends_with(kind.suffix)) return kind.type;
    return "application/octet-stream";
}

const std::string* Asset::bytes() const {
    std::call_once(decoded_once_, [this] {
        // The buffer is sized to the recorded size, so decompression can write at most that many
        // bytes; on return, decoded holds the count actually written.
        std::string bytes(size_, '\0');
        std::size_t decoded = bytes.size();
        BrotliDecoderResult result = BrotliDecoderDecompress(compressed_.size(), compressed_.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(bytes.data()));
        // Success alone is not enough: a stream that decodes short is also rejected. Because
        // call_once runs the lambda only once, a failed decode is never retried, and every later
        // call returns null.
        if (result == BROTLI_DECODER_RESULT_SUCCESS && decoded == size_) decoded_ = std::move(bytes);
    });
    return decoded_ ? &*decoded_ : nullptr;
}

std::expected<AssetStore, std::string> AssetStore::decode(std::span<const EmbeddedAsset> table) {
    AssetStore store;
    for (const EmbeddedAsset& entry : table) {
        auto asset = std::make_unique<Asset>(entry.compressed, entry.size, content_type_for(entry.path));
        // Only the index page is decoded here, so a broken index fails the whole store. Any other
        // file that fails to decode surfaces only when bytes() is first called on it.
        if (entry.path == "/index.html" && asset->bytes() == nullptr)
            return std::unexpected("页面文件解压失败: " + std::string(entry.path));
        // If a path appears twice in the table, the later entry replaces the earlier one.
        store.assets_.insert_or_assign(std::string(entry.path), std::move(asset));
    }
    return store;
}

const Asset* AssetStore::find(std::string_view path) const {
    auto found = assets_.find(path);
    return found == assets_.end() ? nullptr : found->second.get();
}

// Items are split on commas, and each coding name is trimmed and lowercased; the first "br" item
// decides. Examples: "gzip, BR;q=0.5" is true, "br;q=0" is false, "gzip" is false.
bool accepts_brotli(std::string_view accept_encoding) {
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    };
    // Each pass takes one comma-separated item off the front; when no comma is left, the rest of
    // the text is the last item.
    while (!accept_encoding.empty()) {
        const std::size_t comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size() : comma + 1);
        const std::size_t semicolon = item.find(';');
        if (ascii_lower(trim(item.substr(0, semicolon))) != "br") continue;
        if (semicolon == std::string_view::npos) return true;
        // Parameters: only a q of zero ("q=0", "q=0.000") refuses.
        std::string_view params = item.substr(semicolon + 1);
        bool refused = false;
        while (!params.empty()) {
            const std::size_t next = params.find(';');
            const std::string_view param = trim(params.substr(0, next));
            params.remove_prefix(next == std::string_view::npos ? params.size() : next + 1);
            // Only parameters whose first letter is q or Q and whose next non-blank character is
            // '=' count, so "q = 0" is read but "qx=0" is skipped.
            if (param.size() < 2 || std::tolower(static_cast<unsigned char>(param[0])) != 'q') continue;
            std::string_view value = trim(param.substr(1));
            if (value.empty() || value.front() != '=') continue;
            value = trim(value.substr(1));
            // Every q parameter overwrites the flag, so the last one in the item decides. A value
            // made only of zeros and dots, like "0" or "0.000", refuses; "0.5" or an empty value
            // admits.
            refused = !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
        }
        return !refused;
    }
    // A header with no "br" item, including an empty header, does not accept Brotli.
    return false;
}

}  // namespace veilmark::config
