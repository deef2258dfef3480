// Signing with real keys: a test CA and signing certificates made by openssl here, PDFs of our
// writer signed and read back by poppler's pdfsig (its output read: it exits 0 on a bad digest
// too) and checked by qpdf.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>

#include "../pdf/PdfaPreflight.h"
#include "BatchTestSupport.h"
#include "TestSupport.h"
#include "compose/UComposeJob.h"
#include "output/pdf/TPdfWriter.h"
#include "output/sign/UPdfSign.h"
#include "output/sign/USignError.h"
#include "output/sign/USignKey.h"

namespace {

const char* const Password = "seal-pass-8Qz";

using testsupport::Shell;

using testsupport::SaveFile;

// A test CA and, signed by it, PKCS#12 files: rsa.p12 and ec.p12 (valid, for signatures),
// expired.p12 and nosign.p12 (key usage keyEncipherment only).
class SigningKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = testsupport::TempDir("sign-keys");
        const std::string d = Dir;
        // openssl ca, as it alone sets a certificate's dates as asked (an expired one too).
        SaveFile(d + "/ca.cnf",
             "[ca]\ndefault_ca=test\n"
             "[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
             "policy=any\nunique_subject=no\npreserve=yes\n"
             "[any]\ncommonName=supplied\n"
             "[sign]\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
             "[nosign]\nkeyUsage=critical,keyEncipherment\n");
        SaveFile(d + "/index.txt", "");
        SaveFile(d + "/serial", "01\n");
        std::string script = "set -e; cd " + d + ";" +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 "
            "-subj '/CN=Test Signing CA' -addext basicConstraints=critical,CA:true "
            "-addext keyUsage=critical,keyCertSign,cRLSign;";
        auto issue = [&](const std::string& name, const std::string& keyArgs, const std::string& section,
                         const std::string& dates) {
            script += "openssl req -new " + keyArgs + " -nodes -keyout " + name + ".key -out " + name +
                      ".csr -subj '/CN=青岚远帆基金管理有限公司 " + name + "' -utf8;";
            script += "openssl ca -batch -utf8 -config ca.cnf -cert ca.pem -keyfile ca.key -in " + name + ".csr -out " +
                      name + ".pem -notext -extfile ca.cnf -extensions " + section + " " + dates + ";";
            script += "openssl pkcs12 -export -inkey " + name + ".key -in " + name + ".pem -certfile ca.pem -out " +
                      name + ".p12 -passout pass:" + Password + ";";
        };
        issue("rsa", "-newkey rsa:2048", "sign", "-days 365");
        issue("ec", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "sign", "-days 365");
        issue("nosign", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "nosign", "-days 365");
        issue("expired", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "sign",
              "-startdate 20200101000000Z -enddate 20210101000000Z");
        SaveFile(d + "/make.sh", script);
        const std::string out = Shell("bash " + d + "/make.sh");
        ASSERT_TRUE(testsupport::FileExists(d + "/expired.p12")) << out;
    }

    static TSignKeyHandle Open(const std::string& name, const char* password = Password) {
        const std::string path = Dir + "/" + name + ".p12";
        return OpenPkcs12Key(testsupport::ReadFile(path), password, path, std::time(nullptr));
    }

    // Example i composed and written by our writer, archival or plain.
    static std::string Document(int i, bool archival) {
        static TJobComposer composer;
        TComposedJob job = composer.Compose(testsupport::ExampleJobPath(i), {"x", "x"});
        EXPECT_TRUE(job.Generated) << job.Error;
        job.Pages.Info.DocumentId = "20270104-K7Q2M9XW4P";
        TPdfOptions options;
        options.Archival = archival;
        return PdfBytes(job.Pages, composer.Measurer(), options);
    }

    static std::string Dir;
};
std::string SigningKeys::Dir;

TEST_F(SigningKeys, EverySignatureIsValidOverTheWholeDocumentWithRsaAndEcdsa) {
    for (const char* name : {"rsa", "ec"}) {
        TSignKeyHandle key = Open(name);
        EXPECT_NE(SignerName(*key).find("青岚远帆基金管理有限公司"), std::string::npos);
        for (int i : {1, 2}) {
            const std::string original = Document(i, true);
            const std::string signedPdf = SignPdf(original, *key, std::time(nullptr));
            ASSERT_EQ(signedPdf.compare(0, original.size(), original), 0) << "an incremental update keeps the file";
            const std::string path = Dir + "/" + name + "-" + std::to_string(i) + ".pdf";
            SaveFile(path, signedPdf);
            const std::string report = Shell("pdfsig -nocert " + path);
            SCOPED_TRACE(std::string(name) + " example " + std::to_string(i) + ":\n" + report);
            EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos);
            EXPECT_NE(report.find("Total document signed"), std::string::npos);
            EXPECT_NE(report.find("ETSI.CAdES.detached"), std::string::npos);
            EXPECT_NE(report.find("SHA-256"), std::string::npos);
            EXPECT_EQ(testsupport::QpdfCheck(path), 0);
            EXPECT_EQ(PreflightPdfA2b(signedPdf), std::vector<std::string>{});
            EXPECT_EQ(signedPdf.find(Password), std::string::npos);
        }
    }
}

TEST_F(SigningKeys, TheChainIsIncludedAndNoSigningTimeIsSigned) {
    TSignKeyHandle key = Open("ec");
    const std::string path = Dir + "/chain.pdf";
    SaveFile(path, SignPdf(Document(0, false), *key, std::time(nullptr)));
    const std::string dump = Shell("cd " + Dir + " && pdfsig -dump chain.pdf >/dev/null && openssl cms -cmsout -print -inform DER -in chain.pdf.sig0");
    EXPECT_NE(dump.find("CN=Test Signing CA"), std::string::npos);
    EXPECT_NE(dump.find("id-smime-aa-signingCertificateV2"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("signingTime"), std::string::npos) << dump;
    // With the CA trusted the certificate verifies too.
    const std::string report = Shell("pdfsig " + path);
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
}

TEST_F(SigningKeys, AChangedByteIsReported) {
    TSignKeyHandle key = Open("rsa");
    std::string signedPdf = SignPdf(Document(2, false), *key, std::time(nullptr));
    const size_t stream = signedPdf.find("stream\n");
    ASSERT_NE(stream, std::string::npos);
    signedPdf[stream + 20] ^= 1;
    const std::string path = Dir + "/changed.pdf";
    SaveFile(path, signedPdf);
    const std::string report = Shell("pdfsig -nocert " + path);
    EXPECT_EQ(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Digest Mismatch"), std::string::npos) << report;
}

TEST_F(SigningKeys, KeysThatCannotSignAreRefusedWithTheReason) {
    const struct {
        const char* name;
        const char* password;
        const char* reason;
    } cases[] = {
        {"expired", Password, "已过期"},
        {"nosign", Password, "不允许数字签名"},
        {"rsa", "wrong", "密码不对"},
        {"rsa.key", Password, "不是 PKCS#12"},
    };
    for (const auto& c : cases) {
        try {
            const std::string file = std::string(c.name).find('.') != std::string::npos ? Dir + "/" + c.name
                                                                                         : Dir + "/" + c.name + ".p12";
            OpenPkcs12Key(testsupport::ReadFile(file), c.password, file, std::time(nullptr));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ESignKeyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(c.password), std::string::npos) << e.what();
            EXPECT_EQ(ExitStatusOf(e.Kind), 4);
        }
    }
}

// An e-statement's copy, encrypted first (AES-256, as the mail module does), then signed: it opens
// with its password and the signature holds; without the password it does not open.
TEST_F(SigningKeys, AnEncryptedCopyIsSignedAndOpensWithItsPassword) {
    TSignKeyHandle key = Open("ec");
    const std::string plain = Dir + "/to-lock.pdf", locked = Dir + "/locked.pdf", path = Dir + "/locked-signed.pdf";
    SaveFile(plain, Document(1, false));
    const std::string encrypted = Shell("qpdf --encrypt 'cust-0412' 'owner-x9' 256 --modify=none -- " + plain + " " + locked);
    ASSERT_TRUE(testsupport::FileExists(locked)) << encrypted;
    SaveFile(path, SignPdf(testsupport::ReadFile(locked), *key, std::time(nullptr), "cust-0412"));
    const std::string report = Shell("pdfsig -nocert -upw cust-0412 " + path);
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    const std::string check = Shell("qpdf --check --password=cust-0412 " + path);
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_NE(Shell("pdftotext -upw cust-0412 " + path + " -").find("对账单"), std::string::npos);
    EXPECT_EQ(Shell("pdftotext " + path + " -").find("对账单"), std::string::npos);
}

// A single run with a signing key in the profile: the codes it signs come out signed, the others
// as before; a key that cannot sign ends the run with status 4 before anything is written, the
// job kept.
TEST_F(SigningKeys, ASingleRunSignsTheCodesTheProfileNames) {
    const std::string dir = testsupport::TempDir("sign-single");
    const std::string password = dir + "/password";
    SaveFile(password, std::string(Password) + "\n");
    ::chmod(password.c_str(), 0600);
    for (const char* name : {"rsa", "expired", "nosign"}) ::chmod((Dir + "/" + name + ".p12").c_str(), 0600);
    auto profile = [&](const std::string& key, const std::string& more) {
        const std::string path = dir + "/profile-" + key + ".conf";
        SaveFile(path, "signing_key=" + Dir + "/" + key + ".p12\nsigning_key_password_file=" + password + "\n" + more);
        return "BILLPRINT_PROFILE=" + path;
    };
    const struct {
        int example;
        const char* more;
        bool signedOut;
    } cases[] = {
        {0, "", true}, {2, "", true}, {8, "", true},  // the default codes
        {1, "", false}, {3, "", false},               // statements are not signed by default
        {1, "sign_codes=1, 3\n", true}, {2, "sign_codes=1,3\n", false},
    };
    for (const auto& c : cases) {
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[c.example], dir);
        const std::string pdf = dir + "/out.pdf";
        const testsupport::TRunResult run = testsupport::RunBillPrint({"--pdf=" + pdf, job, "1", "1"}, {profile("rsa", c.more)});
        SCOPED_TRACE(std::string(testsupport::ExampleJobs[c.example]) + " " + c.more + run.Stderr);
        ASSERT_EQ(run.ExitCode, 0);
        const std::string report = Shell("pdfsig -nocert " + pdf);
        EXPECT_EQ(report.find("Signature is Valid") != std::string::npos, c.signedOut) << report;
        EXPECT_EQ(run.Stderr.find(Password), std::string::npos);
    }
    for (const char* key : {"expired", "nosign"}) {
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir);
        const std::string pdf = dir + "/refused.pdf";
        const testsupport::TRunResult run = testsupport::RunBillPrint({"--pdf=" + pdf, job, "1", "1"}, {profile(key, "")});
        EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
        EXPECT_NE(run.Stderr.find(Dir + "/" + key + ".p12"), std::string::npos) << run.Stderr;
        EXPECT_FALSE(testsupport::FileExists(pdf));
        EXPECT_TRUE(testsupport::FileExists(job));
    }
    // A password file others may read is refused, and says why.
    ::chmod(password.c_str(), 0644);
    const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir);
    const testsupport::TRunResult run = testsupport::RunBillPrint({"--pdf=" + dir + "/open.pdf", job, "1", "1"}, {profile("rsa", "")});
    EXPECT_EQ(run.ExitCode, 4);
    EXPECT_NE(run.Stderr.find("chmod 600"), std::string::npos) << run.Stderr;
}

// A mass run into a folder, with an archive: the documents of the codes signed are signed in the
// folder and in the archive (still PDF/A-2b), the others as before; a key that cannot sign stops
// the run before its first job, every job kept.
TEST_F(SigningKeys, AMassRunSignsTheFolderAndTheArchivalCopies) {
    const std::string dir = testsupport::TempDir("sign-mass");
    const std::string jobs = dir + "/jobs", out = dir + "/out", archive = dir + "/archive";
    for (const std::string& d : {jobs, out}) ::mkdir(d.c_str(), 0700);
    const std::string password = dir + "/password";
    SaveFile(password, Password);
    ::chmod(password.c_str(), 0600);
    for (const char* name : {"ec", "expired"}) ::chmod((Dir + "/" + name + ".p12").c_str(), 0600);
    auto profile = [&](const std::string& key) {
        const std::string path = dir + "/" + key + ".conf";
        SaveFile(path, "signing_key=" + Dir + "/" + key + ".p12\nsigning_key_password_file=" + password + "\n");
        return "BILLPRINT_PROFILE=" + path;
    };
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 3);  // codes 0, 1, 2

    const testsupport::TRunResult refused = testsupport::RunBillPrint(
        {"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--archive=" + archive}, {profile("expired")});
    EXPECT_EQ(refused.ExitCode, 4) << refused.Stderr;
    EXPECT_NE(refused.Stderr.find("已过期"), std::string::npos) << refused.Stderr;
    for (const std::string& name : names) EXPECT_TRUE(testsupport::FileExists(jobs + "/" + name));
    EXPECT_FALSE(testsupport::FileExists(out + "/" + names[0] + ".pdf"));

    const testsupport::TRunResult run = testsupport::RunBillPrint(
        {"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--archive=" + archive}, {profile("ec")});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool signs = i != 1;
        const std::string report = Shell("pdfsig -nocert " + out + "/" + names[i] + ".pdf");
        EXPECT_EQ(report.find("Signature is Valid") != std::string::npos, signs) << names[i] << report;
    }
    size_t archived = 0, signedCopies = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(archive)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
        ++archived;
        const std::string bytes = testsupport::ReadFile(entry.path());
        EXPECT_EQ(PreflightPdfA2b(bytes), std::vector<std::string>{}) << entry.path();
        const std::string report = Shell("pdfsig -nocert " + entry.path().string());
        if (report.find("Signature is Valid") != std::string::npos) ++signedCopies;
    }
    EXPECT_EQ(archived, 3u);
    EXPECT_EQ(signedCopies, 2u);
}

// A reprint of a signed archival copy: the mark changes the file, so the copy's signature is not
// carried over; with the key in the profile the reprint is signed anew.
TEST_F(SigningKeys, AReprintOfASignedCopyCarriesNoBrokenSignature) {
    const std::string dir = testsupport::TempDir("sign-reprint");
    const std::string password = dir + "/password";
    SaveFile(password, Password);
    ::chmod(password.c_str(), 0600);
    ::chmod((Dir + "/rsa.p12").c_str(), 0600);
    const std::string profile = dir + "/profile.conf";
    SaveFile(profile, "signing_key=" + Dir + "/rsa.p12\nsigning_key_password_file=" + password + "\n");
    const std::vector<std::string> record = {"--archive=" + dir + "/archive", "--ledger=sqlite:" + dir + "/ledger.sqlite"};
    std::vector<std::string> args = {"--pdf=" + dir + "/issued.pdf", testsupport::CopyExample(testsupport::ExampleJobs[2], dir),
                                     "1", "1"};
    args.insert(args.end(), record.begin(), record.end());
    const testsupport::TRunResult issued = testsupport::RunBillPrint(args, {"BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(issued.ExitCode, 0) << issued.Stderr;
    std::string id;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/archive"))
        if (entry.path().extension() == ".pdf") id = entry.path().stem();
    ASSERT_FALSE(id.empty());
    const std::string noKey = dir + "/no-key.conf";
    SaveFile(noKey, "");
    for (const bool withKey : {false, true}) {
        const std::string reprint = dir + "/reprint.pdf";
        std::vector<std::string> again = {"--reprint=" + id, "--pdf=" + reprint};
        again.insert(again.end(), record.begin(), record.end());
        const testsupport::TRunResult done =
            testsupport::RunBillPrint(again, {"BILLPRINT_PROFILE=" + (withKey ? profile : noKey)});
        ASSERT_EQ(done.ExitCode, 0) << done.Stderr;
        const std::string report = Shell("pdfsig -nocert " + reprint);
        SCOPED_TRACE(report);
        EXPECT_EQ(report.find("Digest Mismatch"), std::string::npos);
        EXPECT_EQ(report.find("Signature is Valid") != std::string::npos, withKey);
        EXPECT_EQ(testsupport::QpdfCheck(reprint), 0);
    }
}

}  // namespace
