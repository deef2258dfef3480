// The command line: three positional arguments as the host passes them, then options from one
// table; every wrong command line is refused before anything is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UCommandLine.h"

namespace {

using Args = std::vector<std::string>;

struct TAccepted {
    Args Given;
    Args Positional;
    TRunOptions Want;
    bool Help = false, Version = false;
};

TRunOptions With(void (*set)(TRunOptions&)) {
    TRunOptions o;
    set(o);
    return o;
}

TEST(CommandLine, AcceptedLines) {
    const TAccepted cases[] = {
        {{"job", "d", "q", "--pdf", "out.pdf", "--no-gui", "--json"}, {"job", "d", "q"},
         With([](TRunOptions& o) { o.PdfFile = "out.pdf"; o.NoGui = true; o.Json = true; })},
        {{"job", "--dump"}, {"job"}, With([](TRunOptions& o) { o.Dump = true; })},
        {{"job", "d", "q", "--printer=Q1/duplex", "--copies", "3"}, {"job", "d", "q"},
         With([](TRunOptions& o) { o.Printer = "Q1/duplex"; o.Copies = 3; o.CopiesGiven = true; })},
        {{"job", "d", "q", "--copies=99"}, {"job", "d", "q"},
         With([](TRunOptions& o) { o.Copies = 99; o.CopiesGiven = true; })},
        // The host's parameters may begin with dashes: only our own option names start options.
        {{"job", "---------------,", "-------------@"}, {"job", "---------------,", "-------------@"}, {}},
        // "--" lets a job path begin with "-".
        {{"--", "-job", "d", "q"}, {"-job", "d", "q"}, {}},
        {{"job", "d", "q", "--pdf", "-"}, {"job", "d", "q"}, With([](TRunOptions& o) { o.PdfFile = "-"; })},
        // Arguments after the options fill the positions still missing, as getopt allows.
        {{"job", "--check", "d", "q"}, {"job", "d", "q"}, With([](TRunOptions& o) { o.Check = true; })},
        // --check and --dump output nothing, so output options beside them do no harm.
        {{"job", "d", "q", "--check", "--json", "--pdf", "x.pdf", "--copies", "2"}, {"job", "d", "q"},
         With([](TRunOptions& o) { o.Check = o.Json = true; o.PdfFile = "x.pdf"; o.Copies = 2; o.CopiesGiven = true; })},
        {{"-h"}, {}, {}, true},
        {{"--help"}, {}, {}, true},
        {{"job", "d", "q", "--pdf", "x", "--help"}, {}, {}, true},
        {{"--version"}, {}, {}, false, true},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.Given) line += a + " ";
        SCOPED_TRACE(line);
        TCommandLine cl;
        try {
            cl = TCommandLine::Parse(c.Given);
        } catch (const ECommandLineError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(cl.Help, c.Help);
        EXPECT_EQ(cl.Version, c.Version);
        if (c.Help || c.Version) continue;
        EXPECT_EQ(cl.Args, c.Positional);
        const TRunOptions& o = cl.Options;
        EXPECT_EQ(o.DelimParam, cl.Arg(2));
        EXPECT_EQ(o.QuoteParam, cl.Arg(3));
        EXPECT_EQ(o.PdfFile, c.Want.PdfFile);
        EXPECT_EQ(o.Printer, c.Want.Printer);
        EXPECT_EQ(o.Copies, c.Want.Copies);
        EXPECT_EQ(o.CopiesGiven, c.Want.CopiesGiven);
        EXPECT_EQ(o.NoGui, c.Want.NoGui);
        EXPECT_EQ(o.Json, c.Want.Json);
        EXPECT_EQ(o.Dump, c.Want.Dump);
        EXPECT_EQ(o.Check, c.Want.Check);
    }
}

TEST(CommandLine, RefusedLinesSayWhy) {
    const struct {
        Args Given;
        std::string Says;
    } cases[] = {
        {{}, "Usage: billprint"},
        {{"job", "d", "q", "--colour"}, "--colour"},
        {{"job", "d", "q", "-x"}, "-x"},
        {{"--bogus"}, "--bogus"},
        {{"job", "d", "q", "--pdf"}, "--pdf 缺少取值"},
        {{"job", "d", "q", "--pdf="}, "--pdf 缺少文件名"},
        {{"job", "d", "q", "extra"}, "多余的参数：extra"},
        {{"job", "d", "q", "--copies", "0"}, "--copies"},
        {{"job", "d", "q", "--copies", "100"}, "--copies"},
        {{"job", "d", "q", "--copies", "two"}, "--copies"},
        {{"job", "d", "q", "--copies=-1"}, "--copies"},
        {{"job", "d", "q", "--printer", "/inst"}, "--printer"},
        {{"job", "d", "q", "--printer", "Q/"}, "--printer"},
        {{"job", "d", "q", "--pdf", "a.pdf", "--printer", "Q"}, "--pdf 与 --printer"},
        {{"job", "d", "q", "--pdf", "a.pdf", "--copies", "2"}, "--copies"},
        {{"job", "d", "q", "--dump", "--check"}, "--dump 与 --check"},
        {{"job", "d", "q", "--dump", "--json"}, "--dump 与 --json"},
        {{"job", "d", "q", "--pdf", "-", "--json"}, "--pdf - 与 --json"},
        {{"--pdf", "x.pdf"}, "缺少作业文件"},
        {{"job", "d", "q", "--mail", "book.csv"}, "--mail 不能用于单个作业"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--mail-from", "a@b.example"}, "--mail 需要 --smtp"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "smtp://localhost"}, "--mail 需要 --mail-from"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "smtp://localhost", "--mail-from", "a@b.example",
          "--pdf", "/all.pdf"},
         "--mail 不能与 --pdf FILE"},
        {{"--batch", "d", "x", "x", "--smtp", "smtp://localhost"}, "--smtp 只用于发送电子对账单"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--mail-rate", "-1"},
         "--mail-rate"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--mail-rate", "fast"},
         "--mail-rate"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--smtp-timeout", "0"},
         "--smtp-timeout 应为 1 到 3600"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--smtp-timeout", "3601"},
         "--smtp-timeout 应为 1 到 3600"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--smtp-timeout", "2s"},
         "--smtp-timeout 应为 1 到 3600"},
        {{"--batch", "d", "x", "x", "--mail", "b.csv", "--smtp", "s", "--mail-from", "a@b.example", "--smtp-timeout", "+5"},
         "--smtp-timeout 应为 1 到 3600"},
        {{"--batch", "d", "x", "x", "--pdf-dir", "/out", "--smtp-timeout", "5"}, "--smtp-timeout 只用于发送电子对账单"},
        {{"--batch", "d", "x", "x", "--page-marks=qr"}, "参数 --page-marks 应为 none、text 或 code，而不是“qr”"},
        {{"--batch", "d", "x", "x", "--page-marks="}, "参数 --page-marks 缺少取值"},
        {{"job", "d", "q", "--pdf", "a.pdf", "--page-marks=code"}, "--page-marks 不能用于单个作业"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.Given) line += a + " ";
        try {
            TCommandLine::Parse(c.Given);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const ECommandLineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << line << "-> " << e.what();
        }
    }
}

// A mass run and --status read the same table: their folder and parameters as the old loop took
// them (a parameter may begin with one dash), options in any order, abbreviations, and the
// outputs a mass run may combine.
TEST(CommandLine, MassRunsAndStatusFromTheSameTable) {
    auto b = TCommandLine::Parse({"--batch", "/srv/jobs/", "-d-", "q", "--work=3", "--printer", "Q", "--pdf-dir", "/a",
                                  "--metrics", "/m.prom", "--watch"});
    EXPECT_EQ(b.Mode, TCommandLine::TMode::Batch);
    EXPECT_EQ(b.Batch.Dir, "/srv/jobs");
    EXPECT_EQ(b.Options.DelimParam, "-d-");
    EXPECT_EQ(b.Options.QuoteParam, "q");
    EXPECT_EQ(b.Batch.Workers, 3);
    EXPECT_EQ(b.Batch.Output, TBatchOptions::TOutput::Printer);
    EXPECT_EQ(b.Batch.Printer, "Q");
    EXPECT_EQ(b.Batch.CopyDir, "/a");
    EXPECT_EQ(b.Batch.MetricsPath, "/m.prom");
    EXPECT_TRUE(b.Batch.Watch);
    // No --page-marks: the run takes the profile's.
    EXPECT_FALSE(b.Batch.PageMarks);
    EXPECT_EQ(TCommandLine::Parse({"--batch", "d", "x", "x", "--page-marks=code"}).Batch.PageMarks, TPageMarks::Code);
    EXPECT_EQ(TCommandLine::Parse({"--batch", "d", "x", "x", "--page-marks", "none"}).Batch.PageMarks, TPageMarks::None);

    auto dir = TCommandLine::Parse({"--batch", "d", "x", "x", "--pdf-dir=/out"});
    EXPECT_EQ(dir.Batch.Output, TBatchOptions::TOutput::PdfDir);
    EXPECT_EQ(dir.Batch.OutPath, "/out");
    EXPECT_TRUE(dir.Batch.CopyDir.empty());
    auto file = TCommandLine::Parse({"--batch", "d", "x", "x", "--pdf", "/all.pdf"});
    EXPECT_EQ(file.Batch.Output, TBatchOptions::TOutput::PdfFile);

    auto mail = TCommandLine::Parse({"--batch", "d", "x", "x", "--mail", "/b.csv", "--smtp", "smtps://relay.example",
                                     "--mail-from", "e@x.example", "--smtp-credentials", "/c", "--smtp-ca-file", "/ca.pem",
                                     "--owner-password-file", "/o", "--mail-template", "/t", "--mail-rate", "120", "--smtp-timeout", "5",
                                     "--watch"});
    EXPECT_EQ(mail.Batch.Output, TBatchOptions::TOutput::Mail);
    EXPECT_EQ(mail.Batch.MailFallback, TBatchOptions::TFallback::None);
    // Mailed, and printed (or written) for the customers not mailed.
    const std::vector<std::string> mailArgs{"--batch", "d", "x", "x", "--mail", "/b.csv", "--smtp", "smtps://r.example",
                                            "--mail-from", "e@x.example"};
    auto more = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), mailArgs.begin(), mailArgs.end());
        return TCommandLine::Parse(extra).Batch;
    };
    const TBatchOptions printed = more({"--printer", "Q", "--pdf-dir", "/copies"});
    EXPECT_EQ(printed.Output, TBatchOptions::TOutput::Mail);
    EXPECT_EQ(printed.MailFallback, TBatchOptions::TFallback::Printer);
    EXPECT_EQ(printed.Printer, "Q");
    EXPECT_EQ(printed.CopyDir, "/copies");
    const TBatchOptions written = more({"--pdf-dir", "/out"});
    EXPECT_EQ(written.MailFallback, TBatchOptions::TFallback::PdfDir);
    EXPECT_EQ(written.OutPath, "/out");
    const TBatchMailSettings& m = mail.Batch.Mail;
    EXPECT_EQ(std::vector<std::string>({m.Book, m.Smtp, m.From, m.Credentials, m.CaFile, m.OwnerPasswordFile, m.Template}),
              std::vector<std::string>({"/b.csv", "smtps://relay.example", "e@x.example", "/c", "/ca.pem", "/o", "/t"}));
    EXPECT_EQ(m.Rate, 120u);
    EXPECT_EQ(m.Timeout, 5u);
    EXPECT_EQ(TCommandLine::Parse({"--batch", "d", "x", "x", "--mail", "/b.csv", "--smtp", "smtps://relay.example",
                                   "--mail-from", "e@x.example"})
                  .Batch.Mail.Timeout,
              60u)
        << "a minute unless told";

    auto s = TCommandLine::Parse({"--status", "/srv/jobs", "--json"});
    EXPECT_EQ(s.Mode, TCommandLine::TMode::Status);
    EXPECT_EQ(s.Batch.Dir, "/srv/jobs");
    EXPECT_TRUE(s.Options.Json);
    EXPECT_TRUE(TCommandLine::Parse({"--batch", "--help"}).Help);
    EXPECT_TRUE(TCommandLine::Parse({"--status", "--version"}).Version);
}

TEST(CommandLine, HelpTellsTheExitStatusesAndTheEnvironment) {
    const std::string& help = HelpText();
    for (const char* part : {"Usage: billprint JOBFILE DELIMPARAM QUOTEPARAM", "--pdf=FILE", "--printer=QUEUE",
                             "--copies=N", "--no-gui", "--json", "--check", "--dump", "-h, --help", "--version",
                             "Exit status:", "  0  done", "  1  ", "  2  ", "  3  ", "  4  ", "  5  ",
                             "BILLPRINT_PROFILE", "BILLPRINT_ASSETS", "CUPS_SERVER", "256 MB", "--batch",
                             "--status", "--metrics=FILE", "--page-marks=none|text|code", "JOURNAL_STREAM", "NOTIFY_SOCKET"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

}  // namespace
