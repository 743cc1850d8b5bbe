// Before the log folder is set, lines reach standard error only (warnings
// and errors that pass the threshold), and nothing is kept for later.
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "veilmark/core/log/log.hpp"
#include "veilmark/testing/support.hpp"

namespace veilmark {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

TEST(LogBeforeInit, ThresholdAppliesAndNoFileIsWritten) {
    const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error};

    // The threshold before anything sets it is Warn.
    EXPECT_EQ(log_level(), LogLevel::Warn);
    CaptureStderr();
    log_info("默认阈值下的信息");
    log_warn("默认阈值下的警告");
    EXPECT_EQ(GetCapturedStderr(), "[WARN] 默认阈值下的警告\n");

    for (LogLevel threshold : levels) {
        set_log_level(threshold);
        for (LogLevel level : levels) {
            const std::string text = "早期 " + std::string(log_level_label(level));
            CaptureStderr();
            log_write(level, text);
            const std::string expected = level >= threshold && level >= LogLevel::Warn
                                             ? "[" + std::string(log_level_label(level)) + "] " + text + "\n"
                                             : "";
            EXPECT_EQ(GetCapturedStderr(), expected)
                << "threshold " << log_level_label(threshold) << ", level " << log_level_label(level);
        }
    }
    write_log_line("START", "未设置目录时的启动行");

    veilmark::testing::TempDir dir;
    set_log_level(LogLevel::Debug);
    init_log_dir(dir.path(), 7);
    log_debug("目录已设置");

    const std::string all = veilmark::testing::log_text(dir.path());
    EXPECT_EQ(all.substr(19), " [DEBUG] 目录已设置\n");
}

}  // namespace
}  // namespace veilmark
