// The pieces of a mass run: the job folder's listing, shards, the journal, output files that
// appear whole or not at all, and the page model carried from a worker to the parent.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "TestSupport.h"
#include "batch/UBatchFiles.h"
#include "batch/UBatchJournal.h"
#include "engine/TEngineError.h"
#include "engine/TPageModelCodec.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Checks the batch helpers against real files and the page model codec against in-memory bytes.
// The listing, journal and atomic file tests each ask TempDir for a folder under their own name,
// then compare what the helper returns, throws or leaves on disk. Inner blocks matter there:
// closing one destroys the journal or output file object, and the checks that follow depend on
// that having happened. The shard and codec tests touch no files and work on values built in the
// test.
void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Directory iteration order is unspecified, so the names are sorted to allow direct comparison.
// Hidden names are included, unlike in ListJobFiles, so a leftover dot-named temporary file shows
// up too.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BatchFolder, RegularFilesInByteOrderHiddenOnesSkipped) {
    std::string dir = TempDir("BatchFolderListing");
    // Created out of order on purpose. Comparison is by byte, not by number or locale: "10"
    // precedes "9" because '1' < '9', "B" precedes "a", and the name starting with byte C3 comes
    // last.
    for (const char* name : {"b", "a", "B", "\xC3\xA9t\xC3\xA9", "10", "9", ".hidden", "a b"}) Touch(dir + "/" + name);
    fs::create_directory(dir + "/sub");
    // The link points to a regular file, so a listing that followed links would wrongly return
    // "link" as well.
    fs::create_symlink(dir + "/a", dir + "/link");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(ListJobFiles(dir), (std::vector<std::string>{"10", "9", "B", "a", "a b", "b", "\xC3\xA9t\xC3\xA9"}));
    // A folder that cannot be found is an error, not an empty list, so a mistyped path cannot pass
    // for a run with no jobs.
    EXPECT_THROW(ListJobFiles(dir + "/missing"), EBatchError);
}

// K counts from zero and must stay below N, so "2/3" is the last of three shards and "3/3" is
// refused. Signs, inner spaces, missing parts and trailing text are refused too, rather than
// partly parsed.
TEST(BatchShard, ParsesKOfN) {
    struct TCase {
        const char* Text;
        bool Ok;
        int K, N;
    } cases[] = {
        {"0/1", true, 0, 1}, {"2/3", true, 2, 3}, {"15/16", true, 15, 16},
        {"3/3", false, 0, 0}, {"-1/3", false, 0, 0}, {"1", false, 0, 0}, {"a/b", false, 0, 0},
        {"1/0", false, 0, 0}, {"/3", false, 0, 0}, {"0/ 3", false, 0, 0}, {"0/3/4", false, 0, 0},
    };
    for (const auto& c : cases) {
        if (!c.Ok) {
            EXPECT_THROW(TShard::Parse(c.Text), EBatchError) << c.Text;
            continue;
        }
        TShard s = TShard::Parse(c.Text);
        EXPECT_EQ(s.K, c.K) << c.Text;
        EXPECT_EQ(s.N, c.N) << c.Text;
    }
}

// Every job belongs to exactly one shard, the shares are about even, and a job's shard does not
// depend on what else is in the folder: a shard run again after others deleted their jobs takes
// the same jobs as before.
TEST(BatchShard, SharesPartitionTheJobsWhateverElseIsThere) {
    std::vector<std::string> names;
    // The names have equal length and differ only in their last digits, 100000 to 100599, so the
    // evenness check below also covers names that are nearly alike.
    for (int i = 0; i < 600; ++i) names.push_back("stmt-" + std::to_string(100000 + i) + ".job");
    for (int n : {2, 3, 7}) {
        std::vector<int> counts(static_cast<size_t>(n));
        for (const auto& name : names) {
            int owners = 0;
            for (int k = 0; k < n; ++k) {
                if (TShard{k, n}.Takes(name)) {
                    ++owners;
                    ++counts[static_cast<size_t>(k)];
                }
            }
            EXPECT_EQ(owners, 1) << name << " of " << n;
        }
        for (int c : counts) {
            // Integer division sets the limits at roughly half and one and a half times the even
            // share. For n = 7 the share is 85, so each count must lie strictly between 42 and
            // 127.
            EXPECT_GT(c, 600 / n / 2) << n;
            EXPECT_LT(c, 600 / n * 3 / 2) << n;
        }
    }
    // A default shard stands for an unsplit run, so it has to accept a job without K and N being
    // set.
    EXPECT_TRUE(TShard{}.Takes("anything"));
}

TEST(BatchJournal, RecordsComeBackAndATornLastLineIsIgnored) {
    std::string dir = TempDir("BatchJournal");
    // The space and newline would split a record if written raw, since records are lines with
    // space-separated fields. The literal "%20" must come back as those three characters, not as a
    // space.
    const std::string odd = "名 单%20\n two";
    {
        // This journal must be destroyed before the folder's journal is opened again below,
        // because a second TJournal on it throws while the first is alive.
        TJournal j(dir, ".journal");
        j.Append({TJournalRecord::CupsCreated, odd, 17, {}, {}}, true);
        j.Append({TJournalRecord::CupsAccepted, odd, 17, {}, {}}, true);
        j.Append({TJournalRecord::InFile, "a.job", 0, {}, {}}, false);
        j.Append({TJournalRecord::FileCommit, {}, 0, dir + "/.all pdf.part", dir + "/all pdf"}, true);
        // Only one run at a time.
        EXPECT_THROW(TJournal(dir, ".journal"), EBatchError);
    }
    {
        // Append mode keeps the four complete records. The block closes the stream, so the
        // fragment is flushed to disk before the journal is read.
        std::ofstream torn(dir + "/.journal", std::ios::app);
        torn << "cups-accepted 18 b.jo";  // killed in the middle of a line
    }
    TJournal j(dir, ".journal");
    auto records = j.Read();
    // Four records were appended and the unterminated fifth is dropped. ASSERT stops the test here
    // on a mismatch, because the lines below index into the vector.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Kind, TJournalRecord::CupsCreated);
    EXPECT_EQ(records[0].Job, odd);
    EXPECT_EQ(records[0].CupsJob, 17);
    EXPECT_EQ(records[1].Kind, TJournalRecord::CupsAccepted);
    EXPECT_EQ(records[2].Job, "a.job");
    EXPECT_EQ(records[3].Part, dir + "/.all pdf.part");
    EXPECT_EQ(records[3].Target, dir + "/all pdf");
    j.Clear();
    EXPECT_TRUE(j.Read().empty());
}

TEST(BatchAtomicFile, WholeOrNothing) {
    std::string dir = TempDir("BatchAtomicFile");
    const std::string target = dir + "/out.pdf";
    {
        TAtomicFile f(target);
        // No Prepare or later step follows, so the destructor has to discard the partial data.
        f.Write("half", 4);
    }  // abandoned while writing
    EXPECT_TRUE(Entries(dir).empty());
    {
        TAtomicFile f(target);
        f.Write("whole", 5);
        // Prepare alone does not publish the file: destroying the object afterwards must still
        // leave neither the target nor a temporary file.
        f.Prepare();
    }  // abandoned once complete, before it was put in place
    EXPECT_TRUE(Entries(dir).empty());

    Touch(dir + "/elsewhere", "keep");
    fs::create_symlink(dir + "/elsewhere", target);
    WriteFileAtomically(target, "new");
    EXPECT_FALSE(fs::is_symlink(target));  // the link is replaced, not followed
    EXPECT_EQ(ReadFile(target), "new");
    // Had the write gone through the link, this file would now hold "new".
    EXPECT_EQ(ReadFile(dir + "/elsewhere"), "keep");
    // The result must be readable and writable by its owner only, mode 0600. Masking with
    // perms::all leaves the set-id and sticky bits out of the comparison.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"elsewhere", "out.pdf"}));

    // An existing directory cannot be replaced by a file, and that failure must reach the caller
    // as EBatchError.
    fs::create_directory(dir + "/folder");
    EXPECT_THROW(WriteFileAtomically(dir + "/folder", "x"), EBatchError);
}

TEST(PageModelCodec, EveryFieldComesBackAndPicturesAreShared) {
    TPageModel model;
    model.PaperWidth = 2000;
    model.TopMargin = 77;
    auto bitmap = std::make_shared<TBitmap>(3, 2);
    bitmap->Set(1, 1, 0);
    auto jpeg = std::make_shared<TJpegData>();
    // The explicit length is needed because the data contains a zero byte: built from the pointer
    // alone, the string would stop after two bytes instead of holding all seven.
    jpeg->Bytes = std::string("\xFF\xD8\0jpeg", 7);
    jpeg->Width = 40;
    jpeg->Height = 20;
    TPage page;
    page.Number = 2;
    TPageItem text;
    text.Kind = TPageItemKind::Text;
    text.Band = "TitleBand1";
    text.Element = "qrlblText1";
    // The negative X checks that signed coordinates survive encoding.
    text.X = -3, text.Y = 5, text.W = 100, text.H = 12;
    text.Text = "公募对账单";
    text.FontName = "黑体";
    text.FontSize = 10.5;
    text.Bold = true;
    text.Alignment = 2;
    text.WordWrap = true;
    text.Opaque = false;
    text.Clip = true;
    text.TextColor = 0x123456;
    page.Items.push_back(text);
    TPageItem rect;
    rect.Kind = TPageItemKind::Rect;
    rect.FillClear = true;
    rect.PenColor = 0xFF0000;
    rect.PenWidth = 2;
    page.Items.push_back(rect);
    TPageItem img;
    img.Kind = TPageItemKind::Image;
    img.Bitmap = bitmap;
    page.Items.push_back(img);
    // The item is reused for the JPEG case. The copy already in page.Items holds its own reference
    // to the bitmap, so resetting this one leaves that item intact.
    img.Bitmap.reset();
    img.Jpeg = jpeg;
    page.Items.push_back(img);
    model.Pages.push_back(page);

    std::string bytes = EncodePageModel(model);
    TPictureCache pictures;
    TPageModel a = DecodePageModel(bytes, &pictures);
    // Both decodes get the same cache, which is what lets the second model reuse the picture
    // objects made for the first.
    TPageModel b = DecodePageModel(bytes, &pictures);
    EXPECT_EQ(a.PaperWidth, 2000);
    EXPECT_EQ(a.TopMargin, 77);
    ASSERT_EQ(a.Pages.size(), 1u);
    EXPECT_EQ(a.Pages[0].Number, 2);
    ASSERT_EQ(a.Pages[0].Items.size(), 4u);
    const TPageItem& t = a.Pages[0].Items[0];
    EXPECT_EQ(t.Kind, TPageItemKind::Text);
    EXPECT_EQ(t.Band, "TitleBand1");
    EXPECT_EQ(t.Element, "qrlblText1");
    EXPECT_EQ(std::vector<int>({t.X, t.Y, t.W, t.H}), std::vector<int>({-3, 5, 100, 12}));
    EXPECT_EQ(t.Text, "公募对账单");
    EXPECT_EQ(t.FontName, "黑体");
    EXPECT_DOUBLE_EQ(t.FontSize, 10.5);
    EXPECT_TRUE(t.Bold && t.WordWrap && t.Clip && !t.Opaque);
    EXPECT_EQ(t.Alignment, 2);
    EXPECT_EQ(t.TextColor, 0x123456u);
    const TPageItem& r = a.Pages[0].Items[1];
    EXPECT_TRUE(r.FillClear);
    EXPECT_EQ(r.PenColor, 0xFF0000u);
    EXPECT_EQ(r.PenWidth, 2);
    ASSERT_TRUE(a.Pages[0].Items[2].Bitmap);
    EXPECT_EQ(a.Pages[0].Items[2].Bitmap->Pixels, bitmap->Pixels);
    ASSERT_TRUE(a.Pages[0].Items[3].Jpeg);
    // Comparing the whole string also proves that the embedded zero byte did not cut the data
    // short.
    EXPECT_EQ(a.Pages[0].Items[3].Jpeg->Bytes, jpeg->Bytes);
    EXPECT_EQ(a.Pages[0].Items[3].Jpeg->Width, 40);
    // The second document's pictures are the first one's objects: the PDF embeds them once.
    EXPECT_EQ(a.Pages[0].Items[2].Bitmap, b.Pages[0].Items[2].Bitmap);
    EXPECT_EQ(a.Pages[0].Items[3].Jpeg, b.Pages[0].Items[3].Jpeg);

    // Input that loses its last three bytes must throw, not yield a model with items missing.
    // Decoding also works without a cache argument.
    EXPECT_THROW(DecodePageModel(bytes.substr(0, bytes.size() - 3)), EEngineError);
    EXPECT_THROW(DecodePageModel("not a page model"), EEngineError);
}

}  // namespace
