/*
 * Loads the program icon, counts the owned icons still alive, and converts between icon handles
 * and RGBA pixel images. UniqueIcon separates owned icons, which are destroyed on reset and
 * counted in g_live_icons, from shared ones, which are never destroyed. read_icon_pixels and
 * icon_from_pixels both go through 32-bit top-down DIBs and swap the first and third byte of each
 * pixel, so a badge can be drawn on the pixels and the result turned back into an icon.
 */
#include "veilmark/core/shell/icons.hpp"

#include <atomic>
#include <filesystem>
#include <utility>
#include <vector>

#include "veilmark/core/log/log.hpp"
#include "veilmark/core/shell/process_launch.hpp"

namespace veilmark {
namespace {

// Resource id of the icon embedded in the executable, which is tried before icon.ico next to it.
constexpr WORD kProgramIconResource = 32512;

// Number of owned icons not yet destroyed, read by live_icon_count; being atomic, it can be
// changed on any thread.
std::atomic<std::size_t> g_live_icons{0};

// Owns a GDI object (bitmap) for the length of one conversion.
class UniqueGdiObject {
public:
    explicit UniqueGdiObject(HGDIOBJ object) : object_(object) {}
    ~UniqueGdiObject() {
        if (object_) DeleteObject(object_);
    }
    UniqueGdiObject(const UniqueGdiObject&) = delete;
    UniqueGdiObject& operator=(const UniqueGdiObject&) = delete;
    HGDIOBJ get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    HGDIOBJ object_;
};

class ScreenDc {
public:
    ScreenDc() : dc_(GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A negative height asks for top-down rows, so row 0 is the top of the image, as RgbaImage stores
// it.
BITMAPINFO top_down_info(LONG width, LONG height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

// The bitmap as 32-bit top-down B, G, R, A rows.
std::optional<std::vector<std::uint8_t>> bitmap_bytes(HBITMAP bitmap, LONG width, LONG height, HDC dc) {
    // width × height × 4 bytes; 32×32 gives 4096. A zero return from GetDIBits means failure.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4);
    BITMAPINFO info = top_down_info(width, height);
    if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bytes.data(), &info, DIB_RGB_COLORS) == 0)
        return std::nullopt;
    return bytes;
}

// Returns an empty icon when the file is missing or the existence check itself fails.
// LR_DEFAULTSIZE loads the icon at the system's default icon size.
UniqueIcon load_icon_file(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return {};
    return UniqueIcon::owned(static_cast<HICON>(
        LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE)));
}

}  // namespace

// A null handle gives an empty, unowned icon and leaves the count unchanged.
UniqueIcon UniqueIcon::owned(HICON icon) {
    UniqueIcon held;
    held.icon_ = icon;
    held.owned_ = icon != nullptr;
    if (held.owned_) ++g_live_icons;
    return held;
}

// Never destroyed and never counted.
UniqueIcon UniqueIcon::shared(HICON icon) {
    UniqueIcon held;
    held.icon_ = icon;
    return held;
}

UniqueIcon::UniqueIcon(UniqueIcon&& other) noexcept
    : icon_(std::exchange(other.icon_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

UniqueIcon& UniqueIcon::operator=(UniqueIcon&& other) noexcept {
    if (this != &other) {
        reset();
        icon_ = std::exchange(other.icon_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

// Only owned icons are destroyed and uncounted; either way the object is empty afterwards.
void UniqueIcon::reset() {
    if (icon_ && owned_) {
        DestroyIcon(icon_);
        --g_live_icons;
    }
    icon_ = nullptr;
    owned_ = false;
}

std::size_t live_icon_count() { return g_live_icons.load(); }

// Tries the embedded resource first, then icon.ico in the executable's folder, and finally falls
// back to the system's default application icon as a shared icon.
UniqueIcon load_program_icon() {
    UniqueIcon icon = UniqueIcon::owned(static_cast<HICON>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE)));
    if (icon) return icon;
    if (const std::optional<std::wstring> exe = own_executable_path()) {
        icon = load_icon_file(std::filesystem::path(*exe).parent_path() / L"icon.ico");
        if (icon) return icon;
    }
    VEILMARK_LOG_WARN_AT("未能加载程序图标（exe 内嵌资源与同目录 icon.ico 均不可用），托盘改用系统默认图标");
    return UniqueIcon::shared(LoadIconW(nullptr, IDI_APPLICATION));
}

std::optional<RgbaImage> read_icon_pixels(HICON icon) {
    if (!icon) return std::nullopt;
    ICONINFO parts{};
    // GetIconInfo hands back colour and mask bitmaps that the caller must delete; both are wrapped
    // before any return.
    if (!GetIconInfo(icon, &parts)) return std::nullopt;
    const UniqueGdiObject colour(parts.hbmColor);
    const UniqueGdiObject mask(parts.hbmMask);
    // A monochrome icon has no colour bitmap and is not read.
    if (!colour) return std::nullopt;
    BITMAP bitmap{};
    if (GetObjectW(colour.get(), sizeof(bitmap), &bitmap) == 0) return std::nullopt;
    // Sizes outside 1 to 256 on either side are refused.
    if (bitmap.bmWidth < 1 || bitmap.bmWidth > 256 || bitmap.bmHeight < 1 || bitmap.bmHeight > 256)
        return std::nullopt;
    const LONG width = bitmap.bmWidth;
    const LONG height = bitmap.bmHeight;

    const ScreenDc dc;
    std::optional<std::vector<std::uint8_t>> bgra =
        bitmap_bytes(static_cast<HBITMAP>(colour.get()), width, height, dc.get());
    if (!bgra) return std::nullopt;

    RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), std::move(*bgra)};
    bool any_alpha = false;
    // Converts BGRA to RGBA by swapping bytes 0 and 2, and notes whether any pixel has a non-zero
    // alpha.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::swap(image.pixels[i], image.pixels[i + 2]);
        any_alpha = any_alpha || image.pixels[i + 3] != 0;
    }
    // When every alpha is zero, transparency comes from the mask instead: a zero mask pixel
    // becomes opaque (255) and any other becomes transparent (0).
    if (!any_alpha && mask) {
        if (const auto mask_bytes = bitmap_bytes(static_cast<HBITMAP>(mask.get()), width, height, dc.get()))
            for (std::size_t i = 0; i < image.pixels.size(); i += 4)
                image.pixels[i + 3] = (*mask_bytes)[i] == 0 ? 255 : 0;
    }
    return image;
}

UniqueIcon icon_from_pixels(const RgbaImage& image) {
    // Rejects an empty image and a pixel buffer whose size is not width × height × 4.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
        return {};
    const LONG width = static_cast<LONG>(image.width);
    const LONG height = static_cast<LONG>(image.height);
    BITMAPINFO info = top_down_info(width, height);
    void* bits = nullptr;
    // A 32-bit DIB section whose bits are filled directly, turning RGBA back into BGRA.
    const UniqueGdiObject colour(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!colour || !bits) return {};
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = image.pixels[i + 3];
    }
    // An all-zero AND mask, so transparency comes only from the colour bitmap's alpha. Each row of
    // a monochrome bitmap is padded to 16 bits: width 20 gives (20+15)/16×2 = 4 bytes per row.
    const std::vector<std::uint8_t> zero_mask(static_cast<std::size_t>((width + 15) / 16 * 2) * height, 0);
    const UniqueGdiObject mask(CreateBitmap(width, height, 1, 1, zero_mask.data()));
    if (!mask) return {};
    ICONINFO parts{};
    parts.fIcon = TRUE;
    parts.hbmColor = static_cast<HBITMAP>(colour.get());
    parts.hbmMask = static_cast<HBITMAP>(mask.get());
    // CreateIconIndirect copies the bitmaps, so the wrappers can delete theirs on return. A null
    // result comes back as an empty icon.
    return UniqueIcon::owned(CreateIconIndirect(&parts));
}

}  // namespace veilmark
