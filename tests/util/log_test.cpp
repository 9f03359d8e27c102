// The logging facility's lines: device text in them is escaped on the way to
// the sink and to standard error alike.
#include "util/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(Log, ControlCharactersReachNeitherSinkNorStandardError) {
    const std::string text = "Can't open http://10.0.0.5/\x1b]0;owned\x07\r\nERROR: forged link.";
    const std::string shown =
        "Can't open http://10.0.0.5/\\u001b]0;owned\\u0007\\u000d\\u000aERROR: forged link.";

    std::vector<std::string> lines;
    log::set_sink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
    log::error(text);
    log::set_sink(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{shown});

    ::testing::internal::CaptureStderr();
    log::error(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ERROR: " + shown + "\n");
}

}  // namespace
}  // namespace quorvel
