// The icon encoder: chunks and checksums against known values, the stored
// zlib stream's block layout, and whole files read back by a standard
// decoder (Python's zlib) on the host.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "commands/base64.hpp"
#include "commands/png_writer.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::config {
namespace {

// Views the text's characters as bytes without copying; the span lives only as long as the text,
// and here the callers pass string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// These are the standard check values: CRC-32 of "123456789" and Adler-32 of "Wikipedia". Empty
// input must give each sum's starting value, 0 for CRC-32 and 1 for Adler-32.
TEST(PngWriter, ChecksumsAndTheEndChunk) {
    EXPECT_EQ(crc32(bytes_of("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(adler32(bytes_of("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(adler32({}), 1u);
    // Long enough that the sums must be reduced on the way.
    const Bytes ones(100000, 0xFF);
    // A reference Adler-32 that reduces modulo 65521 after every byte. Left unreduced, b would
    // reach about 255·100000²/2 ≈ 1.3e12, far past 32 bits.
    std::uint64_t a = 1, b = 0;
    for (std::uint8_t byte : ones) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32(ones), static_cast<std::uint32_t>((b << 16) | a));

    // The length is zero, then the type, then the CRC. The CRC covers only the type and data
    // bytes, never the length field.
    EXPECT_EQ(png_chunk("IEND", {}), (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    const Bytes data = {1, 2, 3};
    // 4 length bytes + 4 type bytes + 3 data bytes + 4 CRC bytes = 15.
    const Bytes chunk = png_chunk("tEXt", data);
    ASSERT_EQ(chunk.size(), 15u);
    EXPECT_EQ((Bytes(chunk.begin(), chunk.begin() + 11)), (Bytes{0, 0, 0, 3, 't', 'E', 'X', 't', 1, 2, 3}));
    // Bytes 4 to 10 are the type and the data, the span the chunk's big-endian CRC must cover.
    const std::uint32_t crc = crc32(std::span<const std::uint8_t>(chunk).subspan(4, 7));
    EXPECT_EQ((Bytes(chunk.begin() + 11, chunk.end())),
              (Bytes{static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                     static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)}));
}

TEST(PngWriter, StoredBlocksOfAtMost65535Bytes) {
    // Empty input still gives one final stored block. The stream is the header 0x78 0x01, a block
    // byte with the last-block bit set, LEN 0 and NLEN 0xFFFF little-endian, then Adler-32 of
    // nothing (1) big-endian.
    EXPECT_EQ(zlib_stored({}), (Bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 1}));

    // A 256 x 256 icon: 262,400 filtered bytes in four full blocks and one of 260.
    Bytes data(262400);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes stream = zlib_stored(data);
    // The stream is 2 header bytes, the data, a 5-byte header for each of the 5 blocks, and the
    // 4-byte Adler-32 trailer.
    ASSERT_EQ(stream.size(), 2 + data.size() + 5 * 5 + 4);
    std::size_t at = 2;
    for (int block = 0; block < 5; ++block) {
        const bool last = block == 4;
        const std::size_t length = last ? 260 : 65535;
        // Only the last block sets the final bit. Stored blocks have type 00, so the rest of that
        // byte is zero.
        EXPECT_EQ(stream[at], last ? 1 : 0) << block;
        EXPECT_EQ(stream[at + 1] | (stream[at + 2] << 8), static_cast<int>(length)) << block;
        // NLEN is LEN's one's complement, so XOR with 0xFFFF must give the length back.
        EXPECT_EQ((stream[at + 3] | (stream[at + 4] << 8)) ^ 0xFFFF, static_cast<int>(length)) << block;
        EXPECT_TRUE(std::equal(stream.begin() + static_cast<std::ptrdiff_t>(at + 5),
                               stream.begin() + static_cast<std::ptrdiff_t>(at + 5 + length),
                               data.begin() + block * 65535))
            << block;
        at += 5 + length;
    }
    // The trailer is the Adler-32 of the uncompressed data, stored big-endian.
    const std::uint32_t adler = adler32(data);
    EXPECT_EQ((Bytes(stream.end() - 4, stream.end())),
              (Bytes{static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                     static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)}));
}

TEST(PngWriter, Base64) {
    // Inputs of every length mod 3 are covered: one leftover byte pads with "==", two with "=",
    // and none with nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
    // Bytes above 0x7F must be treated as unsigned: FF FE FD encodes to "//79", and the trailing
    // 00 becomes "AA==".
    const Bytes high = {0xFF, 0xFE, 0xFD, 0x00};
    EXPECT_EQ(base64_encode(high), "//79AA==");
}

// A 2×2 image needs 2·2·4 = 16 bytes, so 15 is refused, as is an empty image. A 1×1 image with 4
// bytes gives a data URL that begins with the encoded PNG signature.
TEST(PngWriter, RefusesAnImageWhosePixelsDoNotFitItsSize) {
    EXPECT_TRUE(encode_png(RgbaImage{}).empty());
    EXPECT_TRUE(encode_png(RgbaImage{2, 2, Bytes(15)}).empty());
    EXPECT_EQ(png_data_url(RgbaImage{2, 2, Bytes(15)}), "");
    EXPECT_TRUE(png_data_url(RgbaImage{1, 1, Bytes(4)}).starts_with("data:image/png;base64,iVBORw0KGgo"));
}

// The bytes vary with their offset, so a shifted row or a swapped channel changes what the decoder
// compares.
RgbaImage pattern_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, Bytes(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 31 + i / 5);
    return image;
}

#ifndef _WIN32
// Decodes each data URL with Python's base64, zlib and CRC: checks every
// chunk's CRC, the header fields and the filter bytes, and that the pixels
// equal the expected file's bytes. Prints "OK width height" per pair.
constexpr char kDecoder[] = R"PY(
import base64, struct, sys, zlib
def check(url_file, pixels_file):
    url = open(url_file).read()
    prefix = 'data:image/png;base64,'
    assert url.startswith(prefix), 'prefix'
    png = base64.b64decode(url[len(prefix):], validate=True)
    assert png[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    at, chunks = 8, []
    while at < len(png):
        (length,) = struct.unpack('>I', png[at:at + 4])
        kind, data = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        (crc,) = struct.unpack('>I', png[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + data) & 0xffffffff, 'crc of %r' % kind
        chunks.append((kind, data))
        at += 12 + length
    assert at == len(png), 'trailing bytes'
    assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], [k for k, _ in chunks]
    width, height, depth, colour, method, filt, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
    assert (depth, colour, method, filt, interlace) == (8, 6, 0, 0, 0), 'header'
    raw = zlib.decompress(chunks[1][1])
    row = width * 4
    assert len(raw) == height * (row + 1), 'length'
    assert all(raw[y * (row + 1)] == 0 for y in range(height)), 'filter'
    pixels = b''.join(raw[y * (row + 1) + 1:(y + 1) * (row + 1)] for y in range(height))
    assert pixels == open(pixels_file, 'rb').read(), 'pixels'
    return 'OK %d %d' % (width, height)
for i in range(1, len(sys.argv), 2):
    try:
        print(check(sys.argv[i], sys.argv[i + 1]))
    except Exception as error:
        print('FAILED', repr(error))
)PY";

// Writes the Python checker, then a data URL file and a raw pixel file for each image. Python runs
// once, with all the file pairs as quoted shell arguments. The output is empty when popen fails.
std::string run_decoder(const std::filesystem::path& folder, const std::vector<RgbaImage>& images) {
    const auto script = folder / "decode.py";
    std::ofstream(script) << kDecoder;
    std::string command = "python3 '" + script.string() + "'";
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto url = folder / ("url" + std::to_string(i) + ".txt");
        const auto expected = folder / ("pixels" + std::to_string(i) + ".bin");
        std::ofstream(url) << png_data_url(images[i]);
        std::ofstream(expected, std::ios::binary)
            .write(reinterpret_cast<const char*>(images[i].pixels.data()),
                   static_cast<std::streamsize>(images[i].pixels.size()));
        command += " '" + url.string() + "' '" + expected.string() + "'";
    }
    // Merging stderr means a Python traceback appears in the compared output rather than
    // vanishing.
    command += " 2>&1";
    std::string output;
    // popen and pclose are POSIX calls, which is why this test is built only off Windows.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    return output;
}

// The sizes include 1×1, odd widths, and 256×256, whose data spans several stored blocks. The
// expected output is one "OK width height" line per image, in the order given.
TEST(PngWriter, StandardDecoderReadsTheFilesBack) {
    veilmark::testing::TempDir folder;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {3, 2}, {32, 32}, {256, 256}, {17, 200}};
    std::vector<RgbaImage> images;
    std::string expected;
    for (const auto& [width, height] : sizes) {
        images.push_back(pattern_image(width, height));
        expected += "OK " + std::to_string(width) + " " + std::to_string(height) + "\n";
    }
    EXPECT_EQ(run_decoder(folder.path(), images), expected);
}
#endif

}  // namespace
}  // namespace veilmark::config
