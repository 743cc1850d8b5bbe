/*
 * Shortens an over-long log by keeping the first line, a count of the left-out lines and as many
 * last lines as fit the budget; lines are split at line feeds with any carriage return before them
 * dropped.
 */
#include "commands/log_trim.hpp"

#include <vector>

namespace veilmark::config {

namespace {

// Room kept for the omission note beside the first line.
constexpr std::size_t kNoteAllowance = 58;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Without another line feed this was the last line; a final line feed empties the text and
        // ends the loop, so no empty line is added.
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

}  // namespace

std::string trim_log_for_upload(std::string_view text) {
    if (text.size() <= kLogUploadBudget) return std::string(text);
    const std::vector<std::string_view> lines = split_lines(text);
    // A text over the budget holds at least one line.
    const std::string_view first = lines.front();

    std::size_t used = first.size() + kNoteAllowance;
    std::size_t tail_start = lines.size();
    // Walks back from the end and stops before the first line: a 100-byte first line starts at
    // 158, 99-byte tail lines cost 100 each, so 22 fit (2358) and a 23rd would reach 2458.
    while (tail_start > 1) {
        const std::size_t cost = lines[tail_start - 1].size() + 1;
        if (used + cost > kLogUploadBudget) break;
        used += cost;
        --tail_start;
    }

    std::string out;
    out.reserve(kLogUploadBudget + first.size());
    out.append(first).push_back('\n');
    // left_out counts the lines between the first line and the kept tail; a single over-long line
    // leaves 0 and comes back as itself plus a line feed.
    if (const std::size_t left_out = tail_start - 1; left_out > 0) {
        out.append("……（超出上报长度，已省略中间 ").append(std::to_string(left_out)).append(" 行）\n");
    }
    for (std::size_t i = tail_start; i < lines.size(); ++i) {
        if (i != tail_start) out.push_back('\n');
        out.append(lines[i]);
    }
    return out;
}

}  // namespace veilmark::config
