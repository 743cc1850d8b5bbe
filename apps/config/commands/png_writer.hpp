// The PNG files of the window list's icons: one chunk with its CRC, a zlib
// stream of stored (uncompressed) deflate blocks, and the whole file of an
// RGBA image, also as a data URL for the page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veilmark/core/shell/tray_badges.hpp"

namespace veilmark::config {

using Bytes = std::vector<std::uint8_t>;

// CRC-32 as PNG and zlib define it (reflected polynomial 0xEDB88320, all
// ones at the start, inverted at the end).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

// Adler-32 of zlib (modulus 65521).
std::uint32_t adler32(std::span<const std::uint8_t> bytes);

// One chunk: the data length (32-bit big-endian), the four type letters,
// the data, and the CRC-32 of type and data (big-endian). `type` must be
// four bytes long.
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);

// A zlib stream holding `data` in stored deflate blocks of at most 65535
// bytes each: header 78 01, the blocks, then the Adler-32 big-endian.
Bytes zlib_stored(std::span<const std::uint8_t> data);

// The whole PNG file of the image: signature, IHDR (8-bit RGBA, no
// interlace), one IDAT of the rows (filter byte 0 before each) and IEND.
// Empty when the image is empty or its pixel count does not match its size.
Bytes encode_png(const RgbaImage& image);

// "data:image/png;base64," and the Base64 form of the image's PNG file;
// empty when encode_png gives nothing.
std::string png_data_url(const RgbaImage& image);

}  // namespace veilmark::config
