// Reading the job file: line breaks, limits, the shared lock and the open error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "data/UBillPrintStorage.h"
#include "data/UJobFile.h"

namespace {

using Lines = std::vector<std::string>;

// The name also becomes the suffix of the generated test, so it must be unique and made of
// letters, digits or underscores. Bytes is a std::string rather than a C string so that a case can
// carry NUL bytes.
struct TSplitCase {
    const char* Name;
    std::string Bytes;
    Lines Expected;
};

// Found by googletest through argument-dependent lookup; without it a failure would dump the raw
// bytes of the struct.
void PrintTo(const TSplitCase& c, std::ostream* os) { *os << c.Name; }

class SplitJobLinesCase : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitJobLinesCase, GivesTheLines) { EXPECT_EQ(SplitJobLines(GetParam().Bytes), GetParam().Expected); }

// A break ends a line, so bytes after the last break make a line of their own but a final break
// adds none. CR LF counts once: in "a\r\r\nb" the first CR ends "a" and the CR LF pair ends an
// empty line. The NUL cases pass an explicit length, because a plain literal would stop at the
// first NUL and never reach the bytes behind it.
INSTANTIATE_TEST_SUITE_P(
    Files, SplitJobLinesCase,
    ::testing::Values(
        TSplitCase{"Empty", "", {}},
        TSplitCase{"AllThreeBreaks", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        TSplitCase{"TrailingBreakAddsNoLine", "a\r\nb\r\n", {"a", "b"}},
        TSplitCase{"TwoTrailingBreaksGiveAnEmptyLastLine", "a\n\n", {"a", ""}},
        TSplitCase{"OnlyBreaks", "\r\n\r\n\n", {"", "", ""}},
        TSplitCase{"LfThenCrAreTwoBreaks", "a\n\rb", {"a", "", "b"}},
        TSplitCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
        TSplitCase{"NoBreakAtAll", "only", {"only"}},
        TSplitCase{"NulEndsTheText", std::string("a\nb\0c\nd", 7), {"a", "b"}},
        TSplitCase{"NulFirst", std::string("\0a\nb", 4), {}},
        TSplitCase{"BlanksKept", " 20240101 \r\n\t", {" 20240101 ", "\t"}},
        TSplitCase{"GbkBytesKept", "\xd6\xd0\xce\xc4\r\n\x81\r\n", {"\xd6\xd0\xce\xc4", "\x81"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(SplitJobLines, LinesAreCutAfter4096Bytes) {
    // One line well over the limit, one exactly on it and one a single byte over. The count of
    // three shows that the excess is dropped and does not start a new line.
    std::string bytes = std::string(5000, 'a') + "\r\n" + std::string(4096, 'b') + "\n" + std::string(4097, 'c');
    Lines lines = SplitJobLines(bytes);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(4096, 'a'));
    EXPECT_EQ(lines[1], std::string(4096, 'b'));
    EXPECT_EQ(lines[2], std::string(4096, 'c'));
}

class JobFileTest : public ::testing::Test {
protected:
    void SetUp() override { Dir = testsupport::TempDir("jobfile"); }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = Dir + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the caller gets the path of a complete file that nobody holds open.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Turns the outcome into a string that tests can compare. A file that opens gives "(read)",
    // which matches no error message; exceptions of other types pass through and fail the test.
    static std::string OpenError(const std::string& path) {
        try {
            ReadJobFile(path);
        } catch (const EBillPrintError& e) {
            return e.what();
        }
        return "(read)";
    }
    std::string Dir;
};

TEST_F(JobFileTest, ReadsTheLines) {
    std::string path = Write("job.txt", "1\r\n0\r\n20240101\r\n20241231\r\n\"1\",\"x\"\r\n");
    EXPECT_EQ(ReadJobFile(path), (Lines{"1", "0", "20240101", "20241231", "\"1\",\"x\""}));
    EXPECT_EQ(ReadJobFile(Write("empty.txt", "")), Lines{});
}

TEST_F(JobFileTest, WhatCannotBeOpenedIsReportedByName) {
    std::string missing = Dir + "/missing.job";
    EXPECT_EQ(OpenError(missing), "Cannot open file " + missing);
    // On Linux a plain read-only open() of a directory succeeds, so a reader that checks just the
    // descriptor would not report this one.
    EXPECT_EQ(OpenError(Dir), "Cannot open file " + Dir);
    EXPECT_EQ(OpenError(""), "Cannot open file ");

    // A blocking read-only open of a FIFO without a writer waits for one, so a reader that opens
    // it plainly would hang here instead of failing.
    std::string fifo = Dir + "/fifo.job";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenError(fifo), "Cannot open file " + fifo);
}

TEST_F(JobFileTest, UnreadableFileIsReportedByName) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    std::string path = Write("locked.job", "1\n");
    ::chmod(path.c_str(), 0);
    EXPECT_EQ(OpenError(path), "Cannot open file " + path);
}

// A second open file description of the same file, locked as asked.
class THeldLock {
public:
    // flock() locks belong to the open file description, so this one conflicts with the reader's
    // even inside one process. LOCK_NB makes a refused lock show up as Locked == false instead of
    // blocking the test.
    THeldLock(const std::string& path, int operation) : Fd(::open(path.c_str(), O_RDWR)) {
        Locked = Fd >= 0 && ::flock(Fd, operation | LOCK_NB) == 0;
    }
    ~THeldLock() { Release(); }
    // Closing the descriptor gives up the lock. Fd becomes -1 so that the destructor does not
    // close the same number again after an early release. Locked keeps the result of the first
    // attempt and is not reset.
    void Release() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
    bool Locked = false;

private:
    int Fd;
};

TEST_F(JobFileTest, OtherReadersMayHoldTheFile) {
    std::string path = Write("shared.job", "1\n0\n");
    // Shared locks coexist, so this passes as long as the reader does not ask for an exclusive
    // one.
    THeldLock reader(path, LOCK_SH);
    ASSERT_TRUE(reader.Locked);
    EXPECT_EQ(ReadJobFile(path), (Lines{"1", "0"}));
}

TEST_F(JobFileTest, TheFileIsReleasedAfterReading) {
    // Once the job is read, the host may lock the file again (nothing keeps it open).
    std::string path = Write("read.job", "1\n");
    ReadJobFile(path);
    // A non-blocking exclusive lock is refused while any other description holds a lock, shared or
    // exclusive, so getting it proves that the reader let go.
    THeldLock writer(path, LOCK_EX);
    EXPECT_TRUE(writer.Locked);
}

TEST_F(JobFileTest, AWriterThatKeepsTheFileLockedMakesTheOpenFailAfterTenTries) {
    std::string path = Write("written.job", "1\n");
    THeldLock writer(path, LOCK_EX);
    ASSERT_TRUE(writer.Locked);
    int waits = 0;
    try {
        // The callback stands in for the pause between tries, so the test counts the pauses
        // without spending the time.
        ReadJobFile(path, [&] { ++waits; });
        ADD_FAILURE() << "read a file a writer holds";
    } catch (const EBillPrintError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
    }
    // Ten tries have nine gaps between them; there is no wait after the last failure.
    EXPECT_EQ(waits, 9);
}

TEST_F(JobFileTest, AWriterThatFinishesWhileWeWaitIsWaitedFor) {
    std::string path = Write("finishing.job", "1\n0\n");
    THeldLock writer(path, LOCK_EX);
    ASSERT_TRUE(writer.Locked);
    int waits = 0;
    // The writer lets go during the first wait: the second try takes the lock.
    Lines lines = ReadJobFile(path, [&] {
        ++waits;
        // Must happen inside the callback: releasing before the call would let the first try
        // succeed and leave waits at 0.
        writer.Release();
    });
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(lines, (Lines{"1", "0"}));
}

}  // namespace
