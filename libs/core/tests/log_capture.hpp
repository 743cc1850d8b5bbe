// What a test program has logged. The log folder can be set only once per
// process, so every test of the program shares one folder (a temporary one,
// removed at exit) and counts lines before and after what it does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "veilmark/core/log/log.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark::testing {

// Every file of a log folder with its whole content, by file name (so by
// day); empty when the folder does not exist.
inline std::map<std::string, std::string> log_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        contents[entry.path().filename().string()] = content.str();
    }
    return contents;
}

// The lines of every file of a log folder, day after day.
inline std::string log_text(const std::filesystem::path& folder) {
    std::string all;
    for (const auto& [name, content] : log_files(folder)) all += content;
    return all;
}

class LogCapture {
public:
    // Sets the process's log folder and the debug threshold on first use.
    static LogCapture& instance() {
        static LogCapture capture;
        return capture;
    }

    // Everything logged to files so far.
    std::string text() const { return log_text(folder_); }

    // How many times the text occurs in the log so far. The files show the
    // user's profile folder as "%USERPROFILE%"; the text is masked alike.
    std::size_t count(std::string_view text_as_logged) const {
        const std::string needle = masked(text_as_logged);
        const std::string all = text();
        std::size_t n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
        return n;
    }

    static std::string masked(std::string_view text) {
        const char* profile = std::getenv("USERPROFILE");
        const std::string_view value = profile ? profile : "";
        if (value.empty()) return std::string(text);
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            bool match = i + value.size() <= text.size();
            for (std::size_t k = 0; match && k < value.size(); ++k) match = fold(text[i + k]) == fold(value[k]);
            if (match) {
                out += "%USERPROFILE%";
                i += value.size();
            } else {
                out.push_back(text[i++]);
            }
        }
        return out;
    }

private:
    LogCapture() : folder_(dir_.path() / "logs") {
        init_log_dir(folder_, 0);
        set_log_level(LogLevel::Debug);
    }
    TempDir dir_;
    std::filesystem::path folder_;
};

// How many times the text is logged while the action runs.
template <typename Action>
std::size_t logged_by(std::string_view text, Action&& action) {
    const std::size_t before = LogCapture::instance().count(text);
    action();
    return LogCapture::instance().count(text) - before;
}

}  // namespace veilmark::testing
