// Files whose paths come from outside: only regular files are read or
// written, a FIFO or a directory fails at once, and a link at the name of a
// file written is never followed.
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/TempDir.h"

namespace dqx {
namespace {

TEST(RegularFile, OnlyRegularFilesAreRead) {
    test::TempDir dir;
    dir.Write("plain", "some text");
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.File("plain").c_str(), dir.File("link").c_str()), 0);
    struct Case {
        const char* name;
        int error;
        const char* contents;
    };
    const Case cases[] = {
        {"plain", 0, "some text"},
        {"link", 0, "some text"},  // a link to a regular file may be read
        {"fifo", EINVAL, ""},      // no writer: an open that waited would never return
        {".", EINVAL, ""},
        {"missing", ENOENT, ""},
    };
    for (const Case& c : cases) {
        std::string contents = "left over";
        EXPECT_EQ(RegularFile::Read(dir.File(c.name), &contents), c.error) << c.name;
        EXPECT_EQ(contents, c.contents) << c.name;
    }
}

TEST(RegularFile, WritingNeverFollowsALinkNorOpensAFifo) {
    test::TempDir dir;
    dir.Write("target", "keep me");
    ASSERT_EQ(symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(RegularFile::OpenForWriting(dir.File("link"), 0644, true), -1);
    EXPECT_EQ(RegularFile::OpenForWriting(dir.File("fifo"), 0644, true), -1);
    EXPECT_EQ(test::ReadFile(dir.File("target")), "keep me");

    dir.Write("log", "old lines");
    int fd = RegularFile::OpenForWriting(dir.File("log"), 0644, false);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(test::ReadFile(dir.File("log")), "old lines");
    fd = RegularFile::OpenForWriting(dir.File("log"), 0644, true);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(test::ReadFile(dir.File("log")), "");
}

}  // namespace
}  // namespace dqx
