// Time stamped signatures with a real time stamp authority: `openssl ts -reply` behind a small
// HTTP server (timestamp_authority.py) started by the tests, its certificate issued by the test
// CA for time stamping only. The stamps are taken out of the signed files and checked with
// `openssl ts -verify` against the signature values, as a reader would check them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"
#include "TestSupport.h"
#include "TimestampAuthority.h"

namespace {

namespace fs = std::filesystem;

const char* const Password = "stamp-pass-4Rw";

using testsupport::Shell;

void Save(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// A port nothing listens on (the system gave it and it was closed again).
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// What openssl makes of the time stamp in a signed PDF: the token's text and its verification
// against the signature value (the steps the README gives a reader); "no time stamp" when the
// signature has none.
struct TStampCheck {
    std::string Text, Verification;
};

class TimestampedSignatures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = testsupport::TempDir("timestamp-keys");
        const std::string d = Dir;
        Save(d + "/ext.cnf", "[sign]\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
        Save(d + "/password", std::string(Password) + "\n");
        const std::string script =
            "set -e; cd " + d + ";"
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj '/CN=Test Stamp CA' "
            "-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign;"
            "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout seal.key "
            "-out seal.csr -subj \"/CN=Test seal\";"
            "openssl x509 -req -in seal.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 365 -out seal.pem "
            "-extfile ext.cnf -extensions sign;"
            "openssl pkcs12 -export -inkey seal.key -in seal.pem -certfile ca.pem -out seal.p12 -passout pass:" +
            std::string(Password) + "; chmod 600 seal.p12;" + AuthorityFilesScript(d, "ca") + ";"
            // A genuine stamp, made for another request.
            "echo other > other.txt; openssl ts -query -data other.txt -sha256 -cert -out other.tsq;"
            "openssl ts -reply -config ts.cnf -queryfile other.tsq -out other.tsr";
        const std::string out = Shell(script);
        ASSERT_TRUE(testsupport::FileExists(d + "/other.tsr")) << out;
        Authority = new TTestAuthority(d + "/authority", d + "/ts.cnf");
    }
    static void TearDownTestSuite() {
        delete Authority;
        Authority = nullptr;
    }

    // A company profile that signs with the test key and has its signatures stamped at url.
    static std::string Profile(const std::string& dir, const std::string& url) {
        const std::string path = dir + "/profile.conf";
        Save(path, "signing_key=" + Dir + "/seal.p12\nsigning_key_password_file=" + Dir + "/password\ntimestamp_url=" +
                       url + "\n");
        return "BILLPRINT_PROFILE=" + path;
    }

    static TStampCheck CheckStamp(const std::string& pdf) {
        const std::string sig = pdf + ".sig0";
        fs::remove(sig);
        const fs::path file(pdf);
        Shell("cd " + file.parent_path().string() + " && pdfsig -dump " + file.filename().string());
        // The signature value is the OCTET STRING just before the unsigned attributes; the token
        // is the SEQUENCE in the attribute's SET.
        std::istringstream lines(Shell("openssl asn1parse -inform DER -in " + sig));
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) all.push_back(line);
        auto offset = [](const std::string& line) { return line.substr(0, line.find(':')); };
        for (size_t i = 3; i + 2 < all.size(); ++i) {
            if (all[i].find(":id-smime-aa-timeStampToken") == std::string::npos) continue;
            if (all[i - 3].find("OCTET STRING") == std::string::npos) return {"no signature value", ""};
            Shell("openssl asn1parse -inform DER -in " + sig + " -strparse " + offset(all[i - 3]) + " -noout -out " + pdf +
                  ".value");
            Shell("openssl asn1parse -inform DER -in " + sig + " -strparse " + offset(all[i + 2]) + " -noout -out " + pdf +
                  ".token");
            return {Shell("openssl ts -reply -token_in -in " + pdf + ".token -token_out -text"),
                    Shell("openssl ts -verify -token_in -in " + pdf + ".token -data " + pdf + ".value -CAfile " + Dir +
                          "/ca.pem")};
        }
        return {"no time stamp", ""};
    }

    static std::string Dir;
    static TTestAuthority* Authority;
};
std::string TimestampedSignatures::Dir;
TTestAuthority* TimestampedSignatures::Authority = nullptr;

void ExpectStamped(const std::string& pdf) {
    const std::string report = Shell("pdfsig " + pdf);
    EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
}

TEST_F(TimestampedSignatures, ASingleRunsSignatureCarriesAStampOverItsValue) {
    const std::string dir = testsupport::TempDir("timestamp-single");
    const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir), pdf = dir + "/certificate.pdf";
    const int before = Authority->Stamps();
    const auto run = testsupport::RunBillPrint({"--pdf=" + pdf, job, "1", "1"}, {Profile(dir, Authority->Url())});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    ExpectStamped(pdf);
    const TStampCheck stamp = CheckStamp(pdf);
    EXPECT_NE(stamp.Verification.find("Verification: OK"), std::string::npos) << stamp.Text << stamp.Verification;
    EXPECT_NE(stamp.Text.find("TSA: DirName:/CN=Test tsa"), std::string::npos) << stamp.Text;
    EXPECT_NE(stamp.Text.find("Hash Algorithm: sha256"), std::string::npos) << stamp.Text;
    // One stamp measures the room when the key is opened, one is the document's.
    EXPECT_EQ(Authority->Stamps() - before, 2);

    // A stamp over other bytes than this signature value does not verify: the check means it.
    Save(pdf + ".value", "not the signature value");
    EXPECT_EQ(Shell("openssl ts -verify -token_in -in " + pdf + ".token -data " + pdf + ".value -CAfile " + Dir + "/ca.pem")
                  .find("Verification: OK"),
              std::string::npos);
}

TEST_F(TimestampedSignatures, AMassRunStampsEverySignedDocument) {
    const std::string dir = testsupport::TempDir("timestamp-mass");
    const std::string jobs = dir + "/jobs", out = dir + "/out";
    fs::create_directories(out);
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 4);  // codes 0 to 3: 0 and 2 signed
    const int before = Authority->Stamps();
    const auto run = testsupport::RunBillPrint({"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--workers=2"},
                                               {Profile(dir, Authority->Url())});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(names[i]);
        ExpectStamped(out + "/" + names[i] + ".pdf");
        const TStampCheck stamp = CheckStamp(out + "/" + names[i] + ".pdf");
        EXPECT_NE(stamp.Verification.find("Verification: OK"), std::string::npos) << stamp.Text << stamp.Verification;
    }
    EXPECT_EQ(Authority->Stamps() - before, 3);
}

// The URL is refused, or the authority does not answer or does not grant the stamp, when the key
// is opened: status 4 before anything is written, the job kept, no password shown.
TEST_F(TimestampedSignatures, AnAuthorityThatCannotStampStopsTheRunBeforeAnyDocument) {
    const std::string dir = testsupport::TempDir("timestamp-refused");
    TTestAuthority rejecting(dir + "/rejecting", Dir + "/ts.cnf", {"--reject"});
    TTestAuthority replaying(dir + "/replaying", Dir + "/ts.cnf", {"--replay", Dir + "/other.tsr"});
    const std::string down = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/tsa";
    const struct {
        std::string url, reason;
    } cases[] = {
        {down, "无法连接"},
        {rejecting.Url(), "拒绝了请求（状态 2 rejection"},
        {replaying.Url(), "的答复没有通过检查"},
        {"http://stamper:s3cret-9@127.0.0.1:9/tsa", "不得含有用户名或密码"},
        {"ftp://127.0.0.1/tsa", "应以 https:// 或 http:// 开头"},
        {"127.0.0.1:8080/tsa", "地址（timestamp_url）不对"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir), pdf = dir + "/refused.pdf";
        const auto run = testsupport::RunBillPrint({"--pdf=" + pdf, job, "1", "1"}, {Profile(dir, c.url)});
        EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
        EXPECT_NE(run.Stderr.find(c.reason), std::string::npos) << run.Stderr;
        EXPECT_EQ(run.Stderr.find("s3cret"), std::string::npos) << run.Stderr;
        EXPECT_FALSE(testsupport::FileExists(pdf));
        EXPECT_TRUE(testsupport::FileExists(job));
    }
    // A mass run stops before its first job, every job kept.
    const std::string jobs = dir + "/jobs", out = dir + "/out";
    fs::create_directories(out);
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 3);
    const auto run = testsupport::RunBillPrint({"--batch", jobs, "1", "1", "--pdf-dir=" + out}, {Profile(dir, down)});
    EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
    for (const std::string& name : names) EXPECT_TRUE(testsupport::FileExists(jobs + "/" + name));
    EXPECT_TRUE(fs::is_empty(out));
    // A watching service ends with status 3 instead, which its service manager starts again
    // (status 4 would keep it down until someone came).
    const auto watching = testsupport::RunBillPrint({"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--watch"},
                                                    {Profile(dir, down)});
    EXPECT_EQ(watching.ExitCode, 3) << watching.Stderr;
    for (const std::string& name : names) EXPECT_TRUE(testsupport::FileExists(jobs + "/" + name));
}

// The authority answers when the key is opened and fails later: no fault of the job. A single run
// ends with an output error, its job kept; a mass run stops with its jobs kept, none in failed/.
TEST_F(TimestampedSignatures, AnAuthorityLostDuringTheRunKeepsTheJobs) {
    const std::string dir = testsupport::TempDir("timestamp-lost");
    {
        TTestAuthority once(dir + "/once", Dir + "/ts.cnf", {"--answer", "1"});
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[0], dir), pdf = dir + "/lost.pdf";
        const auto run = testsupport::RunBillPrint({"--pdf=" + pdf, job, "1", "1"}, {Profile(dir, once.Url())});
        EXPECT_EQ(run.ExitCode, 3) << run.Stderr;
        EXPECT_NE(run.Stderr.find("HTTP 503"), std::string::npos) << run.Stderr;
        EXPECT_FALSE(testsupport::FileExists(pdf));
        EXPECT_TRUE(testsupport::FileExists(job));
    }
    TTestAuthority twice(dir + "/twice", Dir + "/ts.cnf", {"--answer", "2"});
    const std::string jobs = dir + "/jobs", out = dir + "/out";
    fs::create_directories(out);
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 3);  // codes 0, 1, 2: the third one fails
    const auto run = testsupport::RunBillPrint({"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--workers=1"},
                                               {Profile(dir, twice.Url())});
    EXPECT_EQ(run.ExitCode, 3) << run.Stderr;
    EXPECT_NE(run.Stderr.find("作业文件保留"), std::string::npos) << run.Stderr;
    ExpectStamped(out + "/" + names[0] + ".pdf");
    EXPECT_FALSE(testsupport::FileExists(jobs + "/" + names[0]));
    EXPECT_TRUE(testsupport::FileExists(jobs + "/" + names[2]));
    EXPECT_FALSE(testsupport::FileExists(out + "/" + names[2] + ".pdf"));
    EXPECT_TRUE(!fs::exists(jobs + "/failed") || fs::is_empty(jobs + "/failed"));
}

}  // namespace
