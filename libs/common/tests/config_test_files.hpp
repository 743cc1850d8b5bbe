// Small file helpers shared by the configuration file tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace veilmark::test_files {

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
// than an error, so a missing file compares equal to "".
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // Creates any missing parent folders first, so callers can write deep paths, such as a blocker
    // file inside a folder that does not exist yet.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // An ASSERT inside a void helper returns only from this helper on failure; the calling test
    // keeps running.
    ASSERT_TRUE(out.good()) << path;
}

// The fixture files of the configuration tests (VEILMARK_FIXTURES).
inline std::filesystem::path fixture(std::string_view relative) {
    const char* root = std::getenv("VEILMARK_FIXTURES");
    // Without VEILMARK_FIXTURES the base is relative, so it resolves against the working
    // directory.
    std::filesystem::path base = root ? root : "libs/common/tests/fixtures";
    return base / std::filesystem::path(std::string(relative));
}

inline std::string fixture_bytes(std::string_view relative) {
    const auto path = fixture(relative);
    // Uses EXPECT rather than ASSERT: a missing fixture records a failure but still returns the
    // empty bytes.
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return read_bytes(path);
}

// Sorted names of the entries of a folder.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted so that tests can compare against a fixed vector whatever order the directory
    // iteration gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace veilmark::test_files
