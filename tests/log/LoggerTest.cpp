/*
 * Tests the Logger, which queues records and has a background writer thread put them into a file.
 * The tests cover the never, continuous and on-error modes, level filtering, line format, buffer
 * overflow, file restarts, idle exit and restart of the writer, and shutdown. Each test gets a
 * fresh Logger on a file in a temporary directory with a 5 ms sleep, so writer passes come
 * quickly. Enable sets mode and level before StartWriter, and the tests poll the file with WaitFor
 * rather than sleeping a fixed time.
 */
#include "log/Logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "api/TevorakM.h"
#include "support/TempDir.h"

namespace dqx {
namespace {

// getline drops the empty piece after a final newline, so a trailing newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A logger of its own writing into a temporary directory, waking often.
class LoggerTest : public testing::Test {
protected:
    // Members are built in declaration order, dir_ then path_ then logger_, which is what lets
    // path_ come from dir_ and logger_ from path_.
    LoggerTest() : path_(dir_.File("dqx.log")), logger_(path_) { logger_.SetSleepTimeMs(5); }

    void Enable(int mode, int level) {
        logger_.SetMode(mode);
        logger_.SetLevel(level);
        logger_.StartWriter();
    }
    // Waits until the file holds a line containing the text.
    bool WaitForText(const std::string& text) {
        return test::WaitFor([&] { return test::ReadFile(path_).find(text) != std::string::npos; });
    }
    std::vector<std::string> FileLines() { return Lines(test::ReadFile(path_)); }

    test::TempDir dir_;
    std::string path_;
    Logger logger_;
};

// Without Enable the logger stays in the mode the test names, so even a fatal record is dropped
// and no file is opened.
TEST_F(LoggerTest, NeverModeQueuesNothingAndRunsNoThread) {
    logger_.StartWriter();
    logger_.Log(DQX_FATAL, "dropped");
    EXPECT_FALSE(logger_.IsWriterRunning());
    EXPECT_EQ(logger_.QueuedCount(), 0u);
    EXPECT_EQ(logger_.GetWriterState(), DQXE_LOG_FILE_NOT_OPEN);
}

TEST_F(LoggerTest, LinesHaveTheDocumentedFormatStartingWithTheVersion) {
    Enable(Logger::kModeContinuous, DQX_TRACE);
    logger_.Log(DQX_TRACE, "trace message");
    logger_.LogForDevice(DQX_WARNING, "about a device", 5);
    logger_.LogFormatted(DQX_USER, "number %d", 42);
    // Level 1 falls below the trace level set here and is dropped, while the unknown level 11 is
    // above it and is written.
    logger_.Log(DQX_DEBUG - 3, "below the level");  // level 1
    logger_.Log(11, "odd level");
    ASSERT_TRUE(WaitForText("odd level"));

    std::vector<std::string> lines = FileLines();
    // The version line comes first, then the four records that passed the level check.
    ASSERT_EQ(lines.size(), 5u) << test::ReadFile(path_);
    // A bracketed stamp: three-letter month, two-digit day, time, four-digit year, then a space.
    const std::string stamp = R"(\[[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\] )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + "INFO - DQX version: 1.21")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + "TRACE - trace message")))
        << lines[1];
    // The device handle is right-aligned in three characters.
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(stamp + "WARNING - handle   5: about a device")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + "USER - number 42"))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(stamp + "UNKNOWN LEVEL - odd level")))
        << lines[4];
    EXPECT_EQ(logger_.GetWriterState(), DQXE_SUCCESS);
    EXPECT_EQ(logger_.GetFilePath(), path_);
}

TEST_F(LoggerTest, LevelNames) {
    const std::pair<int, const char*> names[] = {
        {1, "STREAM_PACKET"}, {2, "TRACE"}, {4, "DEBUG"},  {6, "INFO"},   {7, "PACKET"},
        {8, "WARNING"},       {9, "USER"},  {10, "ERROR"}, {12, "FATAL"}, {3, "UNKNOWN LEVEL"},
    };
    // Level 3 has no name of its own and falls back to UNKNOWN LEVEL.
    for (const auto& n : names) EXPECT_STREQ(Logger::LevelName(n.first), n.second);
}

// Capacity 10 against 1 version line, 15 history records and 1 error, 17 in all, overwrites 7: the
// version line and history 0 to 5.
TEST_F(LoggerTest, OnErrorModeWritesHistoryOnlyAfterAnErrorAndReportsOverflow) {
    logger_.SetBufferMaxSize(10);
    Enable(Logger::kModeOnError, DQX_TRACE);
    // The writer applies the new capacity on every pass; once it has ended
    // for want of work (nothing is due without an error), it has applied it.
    ASSERT_TRUE(test::WaitFor([&] { return logger_.QueuedCount() == 1; }));  // the version line
    ASSERT_TRUE(test::WaitFor([&] { return !logger_.IsWriterRunning(); }));
    for (int i = 0; i < 15; ++i) logger_.Log(DQX_INFO, "history " + std::to_string(i));
    logger_.StartWriter();
    // 50 ms gives the writer several 5 ms passes; in on-error mode nothing is due without an
    // error, so the file stays empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::ReadFile(path_), "");  // nothing without an error

    // The writer may have ended idle again during the 50 ms, so it is restarted before the error
    // arrives.
    logger_.StartWriter();
    logger_.Log(DQX_ERROR, "the error");
    ASSERT_TRUE(WaitForText("the error"));
    std::vector<std::string> lines = FileLines();
    // 11 lines: the overflow notice, history 6 to 14, and the error.
    ASSERT_EQ(lines.size(), 11u) << test::ReadFile(path_);
    EXPECT_NE(
        lines[0].find("ERROR - Logger buffer overflow. 7 log message(s) overwritten. "
                      "Consider increasing DQX_DEBUG_LOG_BUFFER_MAX_SIZE or decreasing "
                      "DQX_DEBUG_LOG_SLEEP_TIME_MS. (See DQX_WriteLibraryConfigS in TevorakM)"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("INFO - history 6"), std::string::npos) << lines[1];
    EXPECT_NE(lines[10].find("ERROR - the error"), std::string::npos) << lines[10];
    EXPECT_EQ(logger_.OverflowCount(), 7u);
}

TEST_F(LoggerTest, FileStartsOverPastItsMaximumSize) {
    // Each record takes about 79 characters with its stamp, so 300 is passed after four records,
    // and each restart begins with the notice.
    logger_.SetFileMaxSize(300);
    Enable(Logger::kModeContinuous, DQX_INFO);
    for (int i = 0; i < 10; ++i)
        logger_.Log(DQX_INFO, "record " + std::to_string(i) + std::string(40, '.'));
    ASSERT_TRUE(WaitForText("record 9"));
    std::string text = test::ReadFile(path_);
    // rfind starting at 0 checks that the file begins with the notice.
    EXPECT_EQ(
        text.rfind("***Log file truncated after exceeding log file max size of approximately 300 "
                   "characters, see the driver configurations section of TevorakM for more "
                   "info.***\n",
                   0),
        0u)
        << text;
    // Under 600 characters shows that earlier records were dropped.
    EXPECT_LT(text.size(), 600u);
}

TEST_F(LoggerTest, UnwritablePathIsReportedAsAWarning) {
    std::string bad = dir_.File("no/such/dir/dqx.log");
    logger_.SetFilePath(bad);
    // Stderr is captured until after Shutdown, so the writer's warning has been printed before it
    // is read.
    testing::internal::CaptureStderr();
    Enable(Logger::kModeContinuous, DQX_INFO);
    logger_.Log(DQX_INFO, "lost");
    bool reported =
        test::WaitFor([&] { return logger_.GetWriterState() == DQXE_LOG_FILE_NOT_WRITABLE; });
    logger_.Shutdown();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported);
    EXPECT_NE(err.find("DQX Warning: Log file " + bad + " could not be opened for writing\n"),
              std::string::npos)
        << err;
}

TEST_F(LoggerTest, WriterEndsWhenIdleAndRestartsForTheNextRecord) {
    Enable(Logger::kModeContinuous, DQX_INFO);
    logger_.Log(DQX_INFO, "first");
    ASSERT_TRUE(WaitForText("first"));
    // Idle for more than 2 x 5 ms + 100 ms ends the thread.
    ASSERT_TRUE(test::WaitFor([&] { return !logger_.IsWriterRunning(); }));
    // StartWriter brings the thread back at once, before any new record.
    logger_.StartWriter();
    EXPECT_TRUE(logger_.IsWriterRunning());
    logger_.Log(DQX_INFO, "second");
    ASSERT_TRUE(WaitForText("second"));
    // The version line is written once only.
    std::string text = test::ReadFile(path_);
    // Equal first and last positions mean the version line appears no more than once.
    EXPECT_EQ(text.find("DQX version"), text.rfind("DQX version"));
}

TEST_F(LoggerTest, ResetEmptiesTheFileAndShutdownWritesWhatIsDue) {
    Enable(Logger::kModeContinuous, DQX_INFO);
    logger_.Log(DQX_INFO, "before reset");
    ASSERT_TRUE(WaitForText("before reset"));
    logger_.ResetFile();
    EXPECT_EQ(test::ReadFile(path_), "");
    logger_.SetSleepTimeMs(10000);  // the writer would not wake again in time
    logger_.Log(DQX_INFO, "at shutdown");
    // Shutdown writes the queued record itself; afterwards records are ignored and StartWriter
    // starts no thread.
    logger_.Shutdown();
    EXPECT_NE(test::ReadFile(path_).find("at shutdown"), std::string::npos);
    logger_.Log(DQX_INFO, "after shutdown");
    logger_.StartWriter();
    EXPECT_FALSE(logger_.IsWriterRunning());
}

TEST_F(LoggerTest, PacketDumpsFollowTheirLevels) {
    const uint8_t packet[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x03};
    Enable(Logger::kModeContinuous, DQX_WARNING);
    logger_.LogPacket(3, 1, packet, sizeof(packet));  // needs a level below 8
    logger_.SetLevel(DQX_PACKET);
    // With interpretation off, the dump is a single line of plain hex.
    logger_.SetInterpretPackets(false);
    logger_.LogStreamPacket(3, 0, packet, sizeof(packet));  // needs a level below 2
    logger_.LogPacket(3, 1, packet, sizeof(packet), "note");
    ASSERT_TRUE(WaitForText("note"));
    std::vector<std::string> lines = FileLines();
    // Only the noted packet: the first was dropped at the warning level, and the stream packet at
    // the packet level.
    ASSERT_EQ(lines.size(), 1u) << test::ReadFile(path_);
    EXPECT_NE(lines[0].find("PACKET - handle   3: note -   8 byte send 0x 00 01 00 00 00 02 01 03"),
              std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace dqx
