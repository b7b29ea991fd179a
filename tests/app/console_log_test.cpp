// The log file that the console is copied to: its lines and their rotation.

#include "app/ConsoleLog.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST(RotatingLog, KeepsTheNewestLinesInAFewFilesOfBoundedSize)
{
    testsupport::TempDir dir;
    const std::string file = dir.path() + "/tarvo-wl-scu.log";
    {
        RotatingLog log(file, 30, 2);
        ASSERT_TRUE(log.open());
        for (int line = 1; line <= 7; ++line)
            log.append("line " + std::to_string(line) + " of the log\n"); // 17 bytes: one a file
    }
    EXPECT_EQ("line 7 of the log\n", contentsOf(file));
    EXPECT_EQ("line 6 of the log\n", contentsOf(file + ".1"));
    EXPECT_EQ("line 5 of the log\n", contentsOf(file + ".2"));
    EXPECT_FALSE(fs::exists(file + ".3"));
    // It holds patient names: only its user may read it.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(file).permissions());

    // A new run appends to what is there.
    RotatingLog again(file, 100, 2);
    ASSERT_TRUE(again.open());
    again.append("line 8 of the log\n");
    EXPECT_EQ("line 7 of the log\nline 8 of the log\n", contentsOf(file));
}

TEST(RotatingLog, AFileThatCannotBeOpenedSaysWhy)
{
    testsupport::TempDir dir;
    RotatingLog log(dir.path() + "/missing-folder/tarvo-wl-scu.log", 100, 2);
    EXPECT_FALSE(log.open());
    EXPECT_EQ(ENOENT, errno);
    log.append("nothing happens\n");
}
