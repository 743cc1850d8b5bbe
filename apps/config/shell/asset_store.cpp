#include "shell/asset_store.hpp"

#include <brotli/decode.h>

namespace veilmark::config {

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

std::expected<AssetStore, std::string> AssetStore::decode(std::span<const EmbeddedAsset> table) {
    AssetStore store;
    for (const EmbeddedAsset& entry : table) {
        std::string bytes(entry.size, '\0');
        std::size_t decoded = bytes.size();
        BrotliDecoderResult result = BrotliDecoderDecompress(
            entry.compressed.size(), entry.compressed.data(), &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
            return std::unexpected("页面文件解压失败: " + std::string(entry.path));
        store.assets_.insert_or_assign(std::string(entry.path), Asset{std::move(bytes), content_type_for(entry.path)});
    }
    return store;
}

const Asset* AssetStore::find(std::string_view path) const {
    auto found = assets_.find(path);
    return found == assets_.end() ? nullptr : &found->second;
}

}  // namespace veilmark::config
