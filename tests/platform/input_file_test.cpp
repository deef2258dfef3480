// Input files are read only when they are regular files, up to a limit and up to the NUL that
// ends a job's text; the job's lines come out the same however the bytes arrive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "data/UBillPrintStorage.h"
#include "platform/TInputFile.h"
#include "data/UJobFile.h"

namespace {

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override { Dir = testsupport::TempDir("input-file"); }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = Dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    std::string Dir;
};

TEST_F(InputFileTest, LimitsAndKinds) {
    std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char* What;
        std::string Path;
        TInputOptions Options;
        TInputFailure Failure;
        std::string Text;
        bool EndedAtNul, MoreAfterNul;
    } cases[] = {
        {"within the limit", Put("a", "12345"), {5, false, false, {}}, TInputFailure::None, "12345", false, false},
        {"one byte over", Put("b", "123456"), {5, false, false, {}}, TInputFailure::TooLarge, "", false, false},
        {"NUL ends the text", Put("c", std::string("12\0" "456789", 9)), {5, true, true, {}}, TInputFailure::None, "12",
         true, true},
        {"a NUL at the very end cuts nothing", Put("d", std::string("12\0", 3)), {5, true, false, {}},
         TInputFailure::None, "12", true, false},
        {"the limit counts the text before the NUL", Put("e", std::string("123456\0", 7)), {5, true, false, {}},
         TInputFailure::TooLarge, "", false, false},
        {"without StopAtNul a NUL is a byte", Put("f", std::string("1\0" "2", 3)), {5, false, false, {}},
         TInputFailure::None, std::string("1\0" "2", 3), false, false},
        {"a FIFO is not opened for good", fifo, {5, false, false, {}}, TInputFailure::NotRegular, "", false, false},
        {"a directory", Dir, {5, false, false, {}}, TInputFailure::NotRegular, "", false, false},
        {"missing", Dir + "/none", {5, false, false, {}}, TInputFailure::CannotOpen, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::string text;
        TInputRead read = ReadInputFile(c.Path, c.Options, text);
        EXPECT_EQ(read.Failure, c.Failure);
        if (c.Failure != TInputFailure::None) continue;
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(read.EndedAtNul, c.EndedAtNul);
        EXPECT_EQ(read.MoreAfterNul, c.MoreAfterNul);
    }
}

TEST(JobLineSplitter, PiecesSplitAnywhereGiveTheSameLines) {
    const std::string bytes = "1\r\n0\r\r\n" + std::string(5000, 'a') + "\n\"1\",\"x\"\r\nlast";
    TJobLineSplitter whole;
    whole.Feed(bytes);
    const TJobText expected = whole.Finish();
    ASSERT_EQ(expected.Lines.size(), 6u);
    EXPECT_EQ(expected.Lines[3], std::string(4096, 'a'));
    EXPECT_EQ(expected.CutLines, std::vector<int>{3});
    for (size_t size : {1u, 2u, 3u, 7u, 4095u}) {
        TJobLineSplitter pieces;
        for (size_t i = 0; i < bytes.size(); i += size) pieces.Feed(std::string_view(bytes).substr(i, size));
        TJobText got = pieces.Finish();
        EXPECT_EQ(got.Lines, expected.Lines) << size;
        EXPECT_EQ(got.CutLines, expected.CutLines) << size;
    }
}

TEST_F(InputFileTest, JobTextTellsWhereANulCutItOff) {
    EXPECT_EQ(ReadJobText(Put("j1", std::string("1\r\n0\r\nab\0cd", 11))).NulLine, 2);
    EXPECT_EQ(ReadJobText(Put("j2", std::string("1\r\n\0", 4))).NulLine, -1);  // nothing after it
    EXPECT_EQ(ReadJobText(Put("j3", "1\r\n0\r\n")).NulLine, -1);
}

}  // namespace
