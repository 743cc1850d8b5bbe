/*
 * Builds a PNG file in memory from an RGBA image, and a Base64 data URL from that file. encode_png
 * checks the pixel count, writes the IHDR fields, puts filter byte 0 before every row, wraps the
 * rows in a zlib stream of stored blocks through zlib_stored, and frames IHDR, IDAT and IEND with
 * png_chunk after the signature. png_chunk seals each chunk with crc32, which uses a table
 * computed at compile time, and zlib_stored ends its stream with the adler32 of the raw rows.
 * Nothing is compressed, so the file is always larger than the pixel data.
 */
#include "commands/png_writer.hpp"

#include <algorithm>
#include <array>

#include "commands/base64.hpp"

namespace veilmark::config {

namespace {

// Each entry is the CRC of one byte value after eight shift-and-xor steps, so crc_update can
// handle a whole byte with one lookup.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // Indexes the table by the low byte of crc xor input and shifts the rest right by eight; the
    // caller gives the starting value.
    for (const std::uint8_t byte : bytes) crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc;
}

void put_u32_be(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void append(Bytes& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// The largest length that fits the 16-bit LEN field of a stored block.
constexpr std::size_t kStoredBlockLimit = 65535;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// Starts from all ones and inverts the result, so for empty input the two cancel to 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc_update(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu; }

std::uint32_t adler32(std::span<const std::uint8_t> bytes) {
    constexpr std::uint32_t kModulus = 65521;
    // a starts at 1 and b at 0, so empty input gives 1.
    std::uint32_t a = 1, b = 0;
    // 5552 bytes is the longest run whose sums cannot overflow 32 bits.
    while (!bytes.empty()) {
        const std::size_t run = std::min<std::size_t>(bytes.size(), 5552);
        for (const std::uint8_t byte : bytes.first(run)) {
            a += byte;
            b += a;
        }
        a %= kModulus;
        b %= kModulus;
        bytes = bytes.subspan(run);
    }
    // b goes in the high half and a in the low half.
    return (b << 16) | a;
}

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    Bytes chunk;
    // Length, type and CRC take four bytes each around the data.
    chunk.reserve(12 + data.size());
    put_u32_be(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    append(chunk, data);
    // The CRC covers the type and the data: everything after the length.
    put_u32_be(chunk, crc32(std::span<const std::uint8_t>(chunk).subspan(4)));
    return chunk;
}

Bytes zlib_stored(std::span<const std::uint8_t> data) {
    Bytes stream;
    // Ceiling division, but at least one block, because empty data still needs one final block of
    // length 0. For 70000 bytes: (70000 + 65534) / 65535 = 2 blocks, of 65535 and 4465 bytes.
    const std::size_t blocks = std::max<std::size_t>(1, (data.size() + kStoredBlockLimit - 1) / kStoredBlockLimit);
    // Two header bytes, five bytes per block header, the data and four bytes of Adler-32.
    stream.reserve(2 + data.size() + blocks * 5 + 4);
    // Read as a 16-bit number, 0x78 0x01 is 30721 = 31 × 991, the multiple of 31 that the zlib
    // header check requires.
    stream.push_back(0x78);
    stream.push_back(0x01);
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(kStoredBlockLimit, data.size() - offset);
        const bool last = offset + length == data.size();
        const auto len16 = static_cast<std::uint16_t>(length);
        // NLEN is the ones' complement of LEN; for an empty block it is 0xFFFF.
        const auto nlen16 = static_cast<std::uint16_t>(~len16);
        // Bit 0 marks the final block, and the other bits, all zero, select the stored type.
        stream.push_back(last ? 1 : 0);
        // LEN and NLEN are little-endian, unlike the big-endian Adler-32 after the blocks.
        stream.push_back(static_cast<std::uint8_t>(len16));
        stream.push_back(static_cast<std::uint8_t>(len16 >> 8));
        stream.push_back(static_cast<std::uint8_t>(nlen16));
        stream.push_back(static_cast<std::uint8_t>(nlen16 >> 8));
        append(stream, data.subspan(offset, length));
        offset += length;
    } while (offset < data.size());
    // The checksum covers the raw data only, not the block headers.
    put_u32_be(stream, adler32(data));
    return stream;
}

Bytes encode_png(const RgbaImage& image) {
    // Four bytes per RGBA pixel, widened to size_t before multiplying; width 16 gives 64 bytes per
    // row.
    const std::size_t row_bytes = std::size_t{image.width} * 4;
    // A zero dimension, or pixels that are not exactly width × 4 × height bytes, gives an empty
    // result.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != row_bytes * image.height) return {};

    Bytes header;
    put_u32_be(header, image.width);
    put_u32_be(header, image.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // bit depth, RGBA, deflate, no filter method, no interlace

    Bytes rows;
    // One filter byte plus the pixels for each row: 65 × height bytes for width 16.
    rows.reserve((row_bytes + 1) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows.push_back(0);  // filter type None
        append(rows, std::span<const std::uint8_t>(image.pixels).subspan(y * row_bytes, row_bytes));
    }

    Bytes file(kSignature.begin(), kSignature.end());
    append(file, png_chunk("IHDR", header));
    // All rows go into a single IDAT chunk.
    append(file, png_chunk("IDAT", zlib_stored(rows)));
    // IEND carries no data, so its chunk is 12 bytes.
    append(file, png_chunk("IEND", {}));
    return file;
}

std::string png_data_url(const RgbaImage& image) {
    const Bytes file = encode_png(image);
    // An empty file means encode_png rejected the image.
    if (file.empty()) return {};
    return "data:image/png;base64," + base64_encode(file);
}

}  // namespace veilmark::config
