// Icons of the tray and the floating button: ownership, the program icon,
// and the conversion between icons and RGBA pixels. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "veilmark/core/shell/tray_badges.hpp"

namespace veilmark {

// Owns an icon; a shared system icon is held but never destroyed.
class UniqueIcon {
public:
    UniqueIcon() = default;
    static UniqueIcon owned(HICON icon);
    static UniqueIcon shared(HICON icon);
    ~UniqueIcon() { reset(); }
    UniqueIcon(UniqueIcon&& other) noexcept;
    UniqueIcon& operator=(UniqueIcon&& other) noexcept;
    UniqueIcon(const UniqueIcon&) = delete;
    UniqueIcon& operator=(const UniqueIcon&) = delete;

    HICON get() const { return icon_; }
    explicit operator bool() const { return icon_ != nullptr; }
    void reset();

private:
    HICON icon_ = nullptr;
    bool owned_ = false;
};

// How many icons made by this module are alive (shared system icons not
// counted): a taskbar restart or a new configuration must not raise it.
std::size_t live_icon_count();

// The program icon, freshly loaded each call: icon resource 32512 of the
// executable, else "icon.ico" beside it, else (with one warning) the system's
// application icon.
UniqueIcon load_program_icon();

// The icon's colour image as RGBA pixels; alpha from the mask where the
// image has none. None when the icon has no readable colour image or its
// size is outside 1 to 256.
std::optional<RgbaImage> read_icon_pixels(HICON icon);

// An icon of those pixels (32-bit colour, an all-zero mask); empty on failure.
UniqueIcon icon_from_pixels(const RgbaImage& image);

}  // namespace veilmark
