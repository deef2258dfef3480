// The pieces of a mass run: the job folder's listing, shards, the journal, the page model carried
// from a worker to the parent, and a job's results line and log line. (Output files that appear
// whole or not at all are tested with the engine's output file.)
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <set>

#include "TestJson.h"
#include "TestSupport.h"
#include "batch/UJobFolder.h"
#include "batch/UJournal.h"
#include "batch/UResults.h"
#include "data/UGbk.h"
#include "engine/TEngineError.h"
#include "engine/TPageModelCodec.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

TEST(BatchFolder, RegularFilesInByteOrderHiddenOnesSkipped) {
    std::string dir = TempDir("BatchFolderListing");
    for (const char* name : {"b", "a", "B", "\xC3\xA9t\xC3\xA9", "10", "9", ".hidden", "a b"}) Touch(dir + "/" + name);
    fs::create_directory(dir + "/sub");
    fs::create_symlink(dir + "/a", dir + "/link");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    std::vector<std::string> names;
    for (const auto& job : ListJobFiles(dir)) {
        names.push_back(job.Name);
        struct stat st;
        ASSERT_EQ(::lstat((dir + "/" + job.Name).c_str(), &st), 0);
        EXPECT_EQ(job.Inode, st.st_ino) << job.Name;  // the file it named when listed
        EXPECT_EQ(job.Device, st.st_dev) << job.Name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "B", "a", "a b", "b", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_THROW(ListJobFiles(dir + "/missing"), EBatchError);
}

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
            EXPECT_GT(c, 600 / n / 2) << n;
            EXPECT_LT(c, 600 / n * 3 / 2) << n;
        }
    }
    EXPECT_TRUE(TShard{}.Takes("anything"));
}

TEST(BatchJournal, RecordsComeBackAndATornLastLineIsIgnored) {
    std::string dir = TempDir("BatchJournal");
    const std::string odd = "名 单%20\n two";
    {
        TJournal j(dir, ".journal");
        j.Append({TJournalRecord::CupsCreated, odd, 17, {}, {}}, true);
        j.Append({TJournalRecord::CupsAccepted, odd, 17, {}, {}}, true);
        j.Append({TJournalRecord::InFile, "a.job", 0, {}, {}, 2049, 1234567}, false);
        j.Append({TJournalRecord::FileCommit, {}, 0, dir + "/.all pdf.part", dir + "/all pdf"}, true);
        j.Append({TJournalRecord::MailSending, odd, 0, {}, {}, 2049, 7, "<0a1b.1797@qlyf.example.com>"}, true);
        j.Append({TJournalRecord::MailAccepted, "b.job", 0, {}, {}, 0, 0, "<0a1b.1797@qlyf.example.com>"}, true);
        j.Append({TJournalRecord::MailNotSent, "c.job", 0, {}, {}, 0, 0, "<x@y>"}, true);
        // A Message-ID that could break the line never gets in.
        EXPECT_THROW(j.Append({TJournalRecord::MailSending, "d.job", 0, {}, {}, 0, 0, "<a b@c>"}, true), EBatchError);
        // Only one run at a time.
        EXPECT_THROW(TJournal(dir, ".journal"), EBatchError);
    }
    {
        std::ofstream torn(dir + "/.journal", std::ios::app);
        torn << "cups-accepted 18 b.jo";  // killed in the middle of a line
    }
    TJournal j(dir, ".journal");
    auto records = j.Read();
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].Kind, TJournalRecord::CupsCreated);
    EXPECT_EQ(records[0].Job, odd);
    EXPECT_EQ(records[0].CupsJob, 17);
    EXPECT_EQ(records[1].Kind, TJournalRecord::CupsAccepted);
    EXPECT_EQ(records[2].Job, "a.job");
    EXPECT_EQ(records[2].Device, 2049u);
    EXPECT_EQ(records[2].Inode, 1234567u);
    EXPECT_EQ(records[0].Inode, 0u);
    EXPECT_EQ(records[3].Part, dir + "/.all pdf.part");
    EXPECT_EQ(records[3].Target, dir + "/all pdf");
    EXPECT_EQ(records[4].Kind, TJournalRecord::MailSending);
    EXPECT_EQ(records[4].Job, odd);
    EXPECT_EQ(records[4].MessageId, "<0a1b.1797@qlyf.example.com>");
    EXPECT_EQ(records[4].Inode, 7u);
    EXPECT_EQ(records[5].Kind, TJournalRecord::MailAccepted);
    EXPECT_EQ(records[6].Kind, TJournalRecord::MailNotSent);
    EXPECT_EQ(records[6].MessageId, "<x@y>");
    j.Clear();
    EXPECT_TRUE(j.Read().empty());
    // Records appended after it was emptied are whole, from its start.
    j.Append({TJournalRecord::CupsAccepted, "b.job", 9, {}, {}}, true);
    records = j.Read();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Job, "b.job");
    EXPECT_EQ(ReadFile(dir + "/.journal"), "cups-accepted 9 b.job\n");
}

// A journal is read whole before anything in it is done: one record that names a file outside
// the folder, a hidden file, or that is not a record this program writes, refuses all of them.
TEST(BatchJournal, ARecordThatIsNotAPlainJobNameRefusesTheWholeJournal) {
    const std::string dir = TempDir("BatchJournalRefused");
    const std::string good = "cups-accepted 7 a.job\n";
    for (const char* line : {"cups-accepted 5 ../x", "cups-accepted 5 /etc/passwd", "in-file ..", "in-file .", "in-file a%2Fb",
                             "in-file .billprint-journal", "in-file a%00b", "in-file a%zz", "cups-created 0 a.job",
                             "cups-created -3 a.job", "cups-accepted 5", "in-file a b", "in-file a 1", "in-file a 1 0", "in-file a 1 x", "cups-accepted 5 a 1 2 3", "file-commit only-one",
                             "mail-accepted <a@b> ../x", "mail-sending <a@b> .billprint-journal", "mail-accepted <a@b>",
                             "mail-sending a@b a.job", "mail-sending <ab> a.job", "mail-sending <a@b@c> a.job",
                             "mail-not-sent <a%20b@c> a.job", "mail-accepted <a@b> a.job 1", "mail-accepted 5 a.job",
                             "delete-everything a.job", ""}) {
        SCOPED_TRACE(line);
        fs::remove(dir + "/.journal");
        Touch(dir + "/.journal", good + line + "\n" + good);
        ::chmod((dir + "/.journal").c_str(), 0600);
        TJournal j(dir, ".journal");
        try {
            j.Read();
            ADD_FAILURE() << "accepted";
        } catch (const EBatchError& e) {
            EXPECT_NE(std::string(e.what()).find("第 2 行"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("一条也没有执行"), std::string::npos) << e.what();
        }
    }
}

// The journal (and the folder's lock) must be the run's own file: a link, a file of another
// user, one that group or others may write, or one with a second name elsewhere is refused
// before it is read, and left as it was.
TEST(BatchJournal, AJournalThatIsNotTheRunsOwnIsRefused) {
    const std::string dir = TempDir("BatchJournalOwner");
    const std::string outside = dir + "/outside";
    fs::create_directories(dir + "/jobs");
    const std::string journal = dir + "/jobs/.billprint-journal";
    struct TCase {
        const char* What;
        std::function<bool()> Plant;  // false: cannot be set up here (chown needs root)
    } cases[] = {
        {"link", [&] { Touch(outside, "keep"); fs::create_symlink(outside, journal); return true; }},
        {"group-writable", [&] { Touch(journal, ""); return ::chmod(journal.c_str(), 0620) == 0; }},
        {"world-writable", [&] { Touch(journal, ""); return ::chmod(journal.c_str(), 0666) == 0; }},
        {"hard link", [&] { Touch(outside, "keep"); ::chmod(outside.c_str(), 0600); fs::create_hard_link(outside, journal); return true; }},
        {"another user's", [&] {
             Touch(journal, "");
             ::chmod(journal.c_str(), 0600);
             return ::chown(journal.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }},
        {"a folder", [&] { fs::create_directory(journal); return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(journal);
        fs::remove(outside);
        if (!c.Plant()) continue;
        EXPECT_THROW(TJournal(dir + "/jobs", ".billprint-journal"), EBatchError);
        if (fs::exists(outside)) {
            EXPECT_EQ(ReadFile(outside), "keep");
        }
    }
}

TEST(PageModelCodec, EveryItemComesBackAndPicturesAreShared) {
    TPageModel model;
    model.PaperWidth = 2000;
    model.TopMargin = 77;
    auto bitmap = std::make_shared<TBitmap>(3, 2);
    bitmap->Set(1, 1, 0);
    auto jpeg = std::make_shared<TJpegData>();
    jpeg->Bytes = std::string("\xFF\xD8\0jpeg", 7);
    jpeg->Width = 40;
    jpeg->Height = 20;
    auto seal = std::make_shared<TRgbaImage>();
    seal->Width = 2;
    seal->Height = 1;
    seal->Pixels = {0xD0, 0x10, 0x10, 0xFF, 0, 0, 0, 0};
    TPage page;
    page.Number = 2;
    auto add = [&](TPageItemContent content) {
        TPageItem item;
        item.Band = "TitleBand1";
        item.Element = "qrlblText" + std::to_string(page.Items.size());
        item.X = -3 + static_cast<int>(page.Items.size());
        item.Y = 5;
        item.W = 100;
        item.H = 12;
        item.Content = std::move(content);
        page.Items.push_back(std::move(item));
    };
    add(TBandFill{0xEEEEEE});
    add(TBoxItem{0x111111, true, 0xFF0000, 2});
    add(TRuleItem{0x222222, 3});
    TTextItem text;
    text.Text = "公募对账单";
    text.FontName = "黑体";
    text.FontSize = 10.5;
    text.Bold = true;
    text.TextColor = 0x123456;
    text.Alignment = TAlign::Center;
    text.WordWrap = true;
    text.Opaque = false;
    text.GroundColor = 0xC0C0C0;
    text.Clip = true;
    text.Scale = 0.75;
    add(text);
    add(TImageItem{bitmap, nullptr, nullptr});
    add(TImageItem{nullptr, jpeg, nullptr});
    add(TImageItem{nullptr, nullptr, seal});
    model.Pages.push_back(page);
    model.Info.Title = "基金账户对账单";
    model.Info.DocumentId = "20270104-K7Q2M9XW4P";

    std::string bytes = EncodePageModel(model);
    TPictureCache pictures;
    TPageModel a = DecodePageModel(bytes, &pictures);
    TPageModel b = DecodePageModel(bytes, &pictures);
    EXPECT_EQ(a.PaperWidth, 2000);
    EXPECT_EQ(a.TopMargin, 77);
    EXPECT_EQ(a.Info.Title, "基金账户对账单");
    EXPECT_EQ(a.Info.DocumentId, "20270104-K7Q2M9XW4P");
    ASSERT_EQ(a.Pages.size(), 1u);
    EXPECT_EQ(a.Pages[0].Number, 2);
    ASSERT_EQ(a.Pages[0].Items.size(), page.Items.size());
    for (size_t i = 0; i < page.Items.size(); ++i) {
        const TPageItem& got = a.Pages[0].Items[i];
        const TPageItem& want = page.Items[i];
        if (got.Is<TImageItem>()) {
            // The same pictures, as new objects.
            EXPECT_EQ(got.Element, want.Element);
            EXPECT_EQ(got.X, want.X);
            const TImageItem& g = got.AsImage();
            const TImageItem& w = want.AsImage();
            EXPECT_EQ(g.Bitmap != nullptr, w.Bitmap != nullptr);
            EXPECT_EQ(g.Jpeg != nullptr, w.Jpeg != nullptr);
            EXPECT_EQ(g.Bitmap ? g.Bitmap->Pixels : std::vector<std::uint8_t>{},
                      w.Bitmap ? w.Bitmap->Pixels : std::vector<std::uint8_t>{});
            EXPECT_EQ(g.Jpeg ? g.Jpeg->Bytes : "", w.Jpeg ? w.Jpeg->Bytes : "");
            EXPECT_EQ(g.Jpeg ? g.Jpeg->Width : 0, w.Jpeg ? 40 : 0);
            EXPECT_EQ(g.Rgba != nullptr, w.Rgba != nullptr);
            EXPECT_EQ(g.Rgba ? g.Rgba->Pixels : std::vector<std::uint8_t>{},
                      w.Rgba ? w.Rgba->Pixels : std::vector<std::uint8_t>{});
            EXPECT_EQ(g.Rgba ? g.Rgba->Width : 0, w.Rgba ? 2 : 0);
        } else {
            EXPECT_EQ(got, want) << "item " << i;
        }
    }
    // The second document's pictures are the first one's objects: the PDF embeds them once.
    EXPECT_EQ(a.Pages[0].Items[4].AsImage().Bitmap, b.Pages[0].Items[4].AsImage().Bitmap);
    EXPECT_EQ(a.Pages[0].Items[5].AsImage().Jpeg, b.Pages[0].Items[5].AsImage().Jpeg);

    EXPECT_THROW(DecodePageModel(bytes.substr(0, bytes.size() - 3)), EEngineError);
    EXPECT_THROW(DecodePageModel("not a page model"), EEngineError);
}

// Pictures a sender meets in document after document go as bytes, then as bytes to keep, then
// by reference; the receiver gives back the same pictures, as the same objects.
TEST(PageModelCodec, PicturesSentBeforeGoByReference) {
    auto card = std::make_shared<TBitmap>(120, 100);
    for (size_t i = 0; i < card->Pixels.size(); ++i) card->Pixels[i] = static_cast<std::uint8_t>(i * 7);
    // Same pixels, other shape: another picture.
    auto tall = std::make_shared<TBitmap>(2, 4), wide = std::make_shared<TBitmap>(4, 2);
    auto heading = std::make_shared<TJpegData>();  // twice a document: kept from the first
    heading->Bytes = std::string(3000, 'j');
    heading->Width = 30;
    // More shared pictures than a sender sends by reference.
    std::vector<std::shared_ptr<const TBitmap>> many;
    for (int n = 0; n < 70; ++n) many.push_back(std::make_shared<TBitmap>(n + 1, 1));
    auto document = [&](int number) {
        TPageModel model;
        TPage page;
        auto image = [&](TImageItem content) {
            TPageItem item;
            item.Content = std::move(content);
            page.Items.push_back(std::move(item));
        };
        image({card, nullptr, nullptr});
        image({nullptr, heading, nullptr});
        image({nullptr, heading, nullptr});
        image({tall, nullptr, nullptr});
        image({wide, nullptr, nullptr});
        auto own = std::make_shared<TBitmap>(5, 5);  // met once only, as a page mark's is
        own->Pixels[0] = static_cast<std::uint8_t>(number);
        image({own, nullptr, nullptr});
        for (const auto& b : many) image({b, nullptr, nullptr});
        model.Pages.push_back(std::move(page));
        return model;
    };
    TPictureRegistry sent;
    std::vector<TPageModel> models;
    std::vector<std::string> bytes;
    for (int n = 0; n < 4; ++n) {
        models.push_back(document(n));
        bytes.push_back(EncodePageModel(models.back(), &sent));
    }
    EXPECT_LT(bytes[2].size() + card->Pixels.size(), bytes[0].size());
    EXPECT_EQ(bytes[2].size(), bytes[3].size());

    TPictureCache pictures;
    std::vector<TPageModel> got;
    for (const auto& b : bytes) got.push_back(DecodePageModel(b, &pictures));
    for (size_t n = 0; n < got.size(); ++n) {
        const auto& items = got[n].Pages.at(0).Items;
        const auto& want = models[n].Pages[0].Items;
        ASSERT_EQ(items.size(), want.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const TImageItem &g = items[i].AsImage(), &w = want[i].AsImage();
            if (w.Bitmap) {
                ASSERT_TRUE(g.Bitmap) << n << " " << i;
                EXPECT_EQ(g.Bitmap->Width, w.Bitmap->Width);
                EXPECT_EQ(g.Bitmap->Height, w.Bitmap->Height);
                EXPECT_EQ(g.Bitmap->Pixels, w.Bitmap->Pixels) << n << " " << i;
            } else {
                ASSERT_TRUE(g.Jpeg);
                EXPECT_EQ(g.Jpeg->Bytes, w.Jpeg->Bytes);
                EXPECT_EQ(g.Jpeg->Width, 30);
            }
            // A kept picture is one object from the document that kept it on.
            if (n >= 1 && i < 5) {
                const TImageItem& first = got[1].Pages[0].Items[i].AsImage();
                EXPECT_EQ(g.Bitmap, first.Bitmap) << n << " " << i;
                EXPECT_EQ(g.Jpeg, first.Jpeg) << n << " " << i;
            }
        }
    }

    // A reference the receiver cannot resolve fails the document, never showing another picture.
    TPictureCache empty;
    try {
        DecodePageModel(bytes[2], &empty);
        ADD_FAILURE() << "a reference to a picture never kept was taken";
    } catch (const EEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("SHA-256"), std::string::npos) << e.what();
    }
    EXPECT_THROW(DecodePageModel(bytes[2]), EEngineError);
    // Bytes to keep that do not give their digest are refused too.
    std::string altered = bytes[1];
    const std::string run(reinterpret_cast<const char*>(card->Pixels.data()) + 1000, 64);
    const size_t at = altered.find(run);
    ASSERT_NE(at, std::string::npos);
    altered[at] ^= 1;
    TPictureCache other;
    EXPECT_THROW(DecodePageModel(altered, &other), EEngineError);
}

// A job's results line is JSON whatever its texts, and holds its warnings whole; its log line
// (the journal of a hot folder service) says only how many warnings there were. A job file name
// that is not UTF-8 (a host writing GBK names) keeps its readable part, each byte that is not
// UTF-8 written as U+FFFD, as the single run's --json writes it.
const std::string CutWarning = "qrlblEmail：值在其位置内放不下，打印时已截断，完整的值是“ouyang.qinglan@example.com”";

TEST(BatchReport, ResultsLineIsJsonWithTheWarningsAndTheLogLineOnlyCountsThem) {
    const std::string cut = CutWarning;
    const std::string gbkName = Utf8ToGbk("张三") + "-0001.txt";  // D5 C5 C8 FD: no UTF-8 in it
    TBatchJobResult r{gbkName, "done", "fund account opening confirmation", 1, "/out/" + gbkName + ".pdf", 0, "",
                      {cut, "第5行：记录没有按引号参数写：第3个字段缺少结尾的引号\"\n"}};

    TJson line = TJson::Parse(JobResultJson(r));
    const std::string replaced = "\uFFFD\uFFFD\uFFFD\uFFFD-0001.txt";
    EXPECT_EQ(line["job"].String, replaced);
    EXPECT_EQ(line["output"].String, "/out/" + replaced + ".pdf");
    EXPECT_EQ(line["status"].String, "done");
    EXPECT_EQ(line["pages"].Int(), 1);
    EXPECT_TRUE(line["cups_job"].IsNull());
    EXPECT_TRUE(line["error"].IsNull());
    ASSERT_EQ(line["warnings"].Array.size(), 2u);
    EXPECT_EQ(line["warnings"].Array[0].String, cut);
    EXPECT_EQ(line["warnings"].Array[1].String, r.Warnings[1]);
    EXPECT_TRUE(TJson::Parse(JobResultJson({"a", "skipped", "", 0, "", 0, "", {}}))["warnings"].Array.empty());

    const std::string log = JobLogLine(r);
    EXPECT_EQ(log, "job=\"" + replaced + "\" status=done document=\"fund account opening confirmation\" pages=1" +
                       " output=\"/out/" + replaced + ".pdf\" warnings=2");
    for (const char* value : {"ouyang", "example.com", "引号", "放不下"})
        EXPECT_EQ(log.find(value), std::string::npos) << value;
    EXPECT_EQ(JobLogLine({"a", "done", "", 0, "", 0, "", {}}), "job=a status=done");
}

// What a watching run writes on standard error (its journal), error messages and job lines
// alike, is UTF-8, one line each, without the text of a warning.
TEST(BatchReport, StandardErrorGetsOneLineOfUtf8PerMessage) {
    const std::string gbkName = Utf8ToGbk("张三") + "-0001.txt";
    std::ostringstream captured;
    std::streambuf* saved = std::cerr.rdbuf(captured.rdbuf());
    {
        TRunResults report("", false, true);
        report.Error("作业 " + gbkName + " 失败：first line\nsecond line\r");
        report.Job({gbkName, "failed", "", 0, "", 0, "first line", {CutWarning}});
        report.Finish(1);
    }
    std::cerr.rdbuf(saved);
    const std::string text = captured.str();
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << text;
    EXPECT_EQ(text, "billprint: 作业 \uFFFD\uFFFD\uFFFD\uFFFD-0001.txt 失败：first line second line \n"
                    "job=\"\uFFFD\uFFFD\uFFFD\uFFFD-0001.txt\" status=failed warnings=1\n");
}

}  // namespace
