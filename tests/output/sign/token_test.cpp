// Signing with keys on a real PKCS#11 token: a SoftHSM token made here in a folder of its own,
// holding RSA and ECDSA keys with certificates openssl made (a root and an intermediate CA above
// them, and a certificate of no one's chain), read through p11-kit as a company's token would be.
#include <gtest/gtest.h>

#include <p11-kit/p11-kit.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "BatchTestSupport.h"
#include "TestSupport.h"
#include "TimestampAuthority.h"
#include "compose/UComposeJob.h"
#include "output/pdf/TPdfWriter.h"
#include "output/sign/UPdfSign.h"
#include "output/sign/USignError.h"
#include "output/sign/USignKey.h"

namespace {

const char* const Pin = "8301-seal-pin";
const char* const SoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

using testsupport::Shell;

using testsupport::SaveFile;

// The token "seal": keys rsa (id 01), ec (02) and expired (03, its certificate out of date), each
// with its certificate (same id and label), issued by "Test Issuing CA" under "Test Root CA",
// both on the token too, and "Someone Else", a certificate of no one's chain. softhsm2.conf
// serves it with every mechanism; plain-rsa.conf the same token with CKM_RSA_PKCS and CKM_ECDSA
// only (SoftHSM reads its configuration once a process, so that one serves a run's process).
class SigningToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(testsupport::FileExists(SoftHsm)) << "SoftHSM is not installed (scripts/install-deps.sh)";
        Dir = testsupport::TempDir("sign-token");
        const std::string d = Dir;
        ::mkdir((d + "/tokens").c_str(), 0700);
        const std::string common = "directories.tokendir = " + d + "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n";
        SaveFile(d + "/softhsm2.conf", common);
        SaveFile(d + "/plain-rsa.conf", common + "slots.mechanisms = CKM_RSA_PKCS,CKM_ECDSA\n");
        ::setenv("SOFTHSM2_CONF", (d + "/softhsm2.conf").c_str(), 1);
        SaveFile(d + "/ca.cnf",
             "[ca]\ndefault_ca=test\n"
             "[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\ndefault_md=sha256\n"
             "policy=any\nunique_subject=no\npreserve=yes\n"
             "[any]\ncommonName=supplied\n"
             "[issuing]\nbasicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
             "[sign]\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
        SaveFile(d + "/index.txt", "");
        SaveFile(d + "/serial", "01\n");
        const std::string tool = std::string("pkcs11-tool --module ") + SoftHsm + " --token-label seal --login --pin " + Pin;
        std::string script = "set -e; cd " + d + ";" +
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 3650 "
            "-subj '/CN=Test Root CA' -addext basicConstraints=critical,CA:true "
            "-addext keyUsage=critical,keyCertSign,cRLSign;"
            "openssl req -new -newkey rsa:2048 -nodes -keyout issuing.key -out issuing.csr -subj '/CN=Test Issuing CA';"
            "openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in issuing.csr -out issuing.pem "
            "-notext -extfile ca.cnf -extensions issuing -days 3650;"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout else.key -out else.pem "
            "-days 365 -subj '/CN=Someone Else';"
            "softhsm2-util --init-token --free --label seal --so-pin 0000-so --pin " + Pin + " >/dev/null;";
        auto put = [&](const std::string& name, const std::string& id) {
            script += "openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der;";
            script += tool + " --write-object " + name + ".der --type cert --id " + id + " --label " + name + " >/dev/null;";
        };
        auto issue = [&](const std::string& name, const std::string& id, const std::string& keyArgs,
                         const std::string& dates) {
            script += "openssl req -new " + keyArgs + " -nodes -keyout " + name + ".key -out " + name +
                      ".csr -subj '/CN=青岚远帆基金管理有限公司 " + name + "' -utf8;";
            script += "openssl ca -batch -utf8 -config ca.cnf -cert issuing.pem -keyfile issuing.key -in " + name +
                      ".csr -out " + name + ".pem -notext -extfile ca.cnf -extensions sign " + dates + ";";
            script += "softhsm2-util --import " + name + ".key --token seal --label " + name + " --id " + id +
                      " --pin " + Pin + " >/dev/null;";
            put(name, id);
        };
        issue("rsa", "01", "-newkey rsa:2048", "-days 365");
        issue("ec", "02", "-newkey ec -pkeyopt ec_paramgen_curve:P-256", "-days 365");
        issue("expired", "03", "-newkey ec -pkeyopt ec_paramgen_curve:P-256",
              "-startdate 20200101000000Z -enddate 20210101000000Z");
        put("root", "10");
        put("issuing", "11");
        put("else", "12");
        script += "touch done;";
        SaveFile(d + "/make.sh", script);
        const std::string out = Shell("bash " + d + "/make.sh");
        ASSERT_TRUE(testsupport::FileExists(d + "/done")) << out;
        SaveFile(d + "/pin", std::string(Pin) + "\n");
        ::chmod((d + "/pin").c_str(), 0600);
    }

    static std::string Document(int i) {
        static TJobComposer composer;
        TComposedJob job = composer.Compose(testsupport::ExampleJobPath(i), {"x", "x"});
        EXPECT_TRUE(job.Generated) << job.Error;
        return PdfBytes(job.Pages, composer.Measurer(), TPdfOptions{});
    }

    // What pdfsig and openssl say of a signed file: every check of a good signature from the
    // token, its chain and nothing beyond.
    static void ExpectSignedFromTheToken(const std::string& path, const std::string& signer) {
        const std::string report = Shell("pdfsig -nocert " + path);
        SCOPED_TRACE(path + ":\n" + report);
        EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos);
        EXPECT_NE(report.find("Total document signed"), std::string::npos);
        EXPECT_NE(report.find("ETSI.CAdES.detached"), std::string::npos);
        EXPECT_NE(report.find("青岚远帆基金管理有限公司 " + signer), std::string::npos);
        const std::string dump = Shell("cd " + Dir + " && rm -f probe.pdf* && cp " + path +
                                       " probe.pdf && pdfsig -dump probe.pdf >/dev/null && "
                                       "openssl cms -cmsout -print -inform DER -in probe.pdf.sig0");
        EXPECT_NE(dump.find("subject: CN=Test Issuing CA"), std::string::npos) << dump;
        EXPECT_NE(dump.find("subject: CN=Test Root CA"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("Someone Else"), std::string::npos) << dump;
        EXPECT_EQ(testsupport::ReadFile(path).find(Pin), std::string::npos);
    }

    static std::string Dir;
};
std::string SigningToken::Dir;

// Opened in this process, then signed with: the RSA key (CKM_SHA256_RSA_PKCS) and the ECDSA key
// (r and s made DER). After the open the token's module is not left initialized in the process:
// a mass run forks then.
TEST_F(SigningToken, TheTokenSignsWithRsaAndEcdsaWithTheChain) {
    const struct {
        const char* uri;
        const char* signer;
    } cases[] = {
        {"pkcs11:token=seal;object=rsa", "rsa"},
        {"pkcs11:token=seal;object=ec?module-name=softhsm2", "ec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        TSignKeyHandle key = OpenTokenKey(c.uri, Pin, std::time(nullptr));
        EXPECT_EQ(SignerName(*key), std::string("青岚远帆基金管理有限公司 ") + c.signer);

        CK_FUNCTION_LIST* module = p11_kit_module_load(SoftHsm, P11_KIT_MODULE_UNMANAGED);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->C_Initialize(nullptr), static_cast<CK_RV>(CKR_OK)) << "left initialized by the open";
        module->C_Finalize(nullptr);
        p11_kit_module_release(module);

        for (int i : {2, 4}) {
            const std::string path = Dir + "/" + c.signer + "-" + std::to_string(i) + ".pdf";
            SaveFile(path, SignPdf(Document(i), *key, std::time(nullptr)));
            ExpectSignedFromTheToken(path, c.signer);
        }
    }
}

// The program itself: a single run's --pdf (the module found among p11-kit's registered ones, a
// token that does not hash: a DigestInfo signed with CKM_RSA_PKCS) and a mass run's folder (the module named by its file; three workers, each opening the token
// for itself), every document signed on the token; the PIN in no output.
TEST_F(SigningToken, RunsSignFromTheToken) {
    const std::string dir = testsupport::TempDir("sign-token-runs");
    const std::string env = "SOFTHSM2_CONF=" + Dir + "/softhsm2.conf", plain = "SOFTHSM2_CONF=" + Dir + "/plain-rsa.conf";
    auto profile = [&](const std::string& uri) {
        const std::string path = dir + "/profile.conf";
        SaveFile(path, "signing_token=" + uri + "\nsigning_key_password_file=" + Dir + "/pin\n"
                   "sign_codes=0,1,2,3,4,5,6,7,8\n");
        return "BILLPRINT_PROFILE=" + path;
    };
    const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir);
    const testsupport::TRunResult single = testsupport::RunBillPrint(
        {"--pdf=" + dir + "/single.pdf", job, "1", "1"}, {plain, profile("pkcs11:token=seal;id=%01")});
    ASSERT_EQ(single.ExitCode, 0) << single.Stderr;
    ExpectSignedFromTheToken(dir + "/single.pdf", "rsa");
    EXPECT_EQ((single.Stdout + single.Stderr).find(Pin), std::string::npos);

    const std::string jobs = dir + "/jobs", out = dir + "/out";
    for (const std::string& d : {jobs, out}) ::mkdir(d.c_str(), 0700);
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 9);
    const testsupport::TRunResult mass = testsupport::RunBillPrint(
        {"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--workers=3", "--json"},
        {env, profile(std::string("pkcs11:token=seal;object=ec?module-path=") + SoftHsm)});
    ASSERT_EQ(mass.ExitCode, 0) << mass.Stderr;
    for (const std::string& name : names) ExpectSignedFromTheToken(out + "/" + name + ".pdf", "ec");
    EXPECT_EQ((mass.Stdout + mass.Stderr).find(Pin), std::string::npos);
}

// Whatever keeps the token from signing ends the run with status 4 and the reason before
// anything is written, the job kept, the PIN said nowhere.
TEST_F(SigningToken, WhatCannotSignIsRefusedBeforeAnyJob) {
    const std::string dir = testsupport::TempDir("sign-token-refused");
    const std::string wrongPin = dir + "/wrong-pin";
    SaveFile(wrongPin, "1234-not-it\n");
    ::chmod(wrongPin.c_str(), 0600);
    const struct {
        const char* what;
        std::string uri;
        std::string pinFile;
        const char* reason;
    } cases[] = {
        {"a wrong PIN", "pkcs11:token=seal;object=rsa", wrongPin, "PIN 不对"},
        {"no such token", "pkcs11:token=stamp;object=rsa", Dir + "/pin", "找不到签名令牌"},
        {"no such key", "pkcs11:token=seal;object=nothing", Dir + "/pin", "上没有 pkcs11:token=seal;object=nothing 所指的私钥"},
        {"a PIN in the URI", std::string("pkcs11:token=seal;object=rsa;pin-value=") + Pin, Dir + "/pin", "不能写 PIN"},
        {"an expired certificate", "pkcs11:token=seal;object=expired", Dir + "/pin", "已过期"},
        {"a module that is not there", "pkcs11:token=seal?module-path=/usr/lib/no-such-pkcs11.so", Dir + "/pin",
         "找不到 PKCS#11 模块 /usr/lib/no-such-pkcs11.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string profile = dir + "/profile.conf";
        SaveFile(profile, "signing_token=" + c.uri + "\nsigning_key_password_file=" + c.pinFile + "\n");
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[2], dir);
        const testsupport::TRunResult run = testsupport::RunBillPrint(
            {"--pdf=" + dir + "/out.pdf", job, "1", "1"},
            {"SOFTHSM2_CONF=" + Dir + "/softhsm2.conf", "BILLPRINT_PROFILE=" + profile});
        EXPECT_EQ(run.ExitCode, 4) << run.Stderr;
        EXPECT_NE(run.Stderr.find(c.reason), std::string::npos) << run.Stderr;
        for (const char* secret : {Pin, "1234-not-it"})
            EXPECT_EQ((run.Stdout + run.Stderr).find(secret), std::string::npos) << run.Stderr;
        EXPECT_FALSE(testsupport::FileExists(dir + "/out.pdf"));
        EXPECT_TRUE(testsupport::FileExists(job));
    }
}

// A token and a time stamp authority together: the stamped signature is measured with the token
// in the parent (which then lets the token go again before its workers fork); each worker signs
// on the token and has its signature stamped.
TEST_F(SigningToken, AMassRunSignsOnTheTokenWithTimeStamps) {
    const std::string dir = testsupport::TempDir("sign-token-stamped");
    const std::string made = Shell("set -e; cp " + Dir + "/root.pem " + Dir + "/root.key " + dir + "; " +
                                   AuthorityFilesScript(dir, "root"));
    ASSERT_TRUE(testsupport::FileExists(dir + "/tsa.pem")) << made;
    TTestAuthority authority(dir + "/authority", dir + "/ts.cnf");
    const std::string profile = dir + "/profile.conf";
    SaveFile(profile, std::string("signing_token=pkcs11:token=seal;object=ec?module-path=") + SoftHsm +
                      "\nsigning_key_password_file=" + Dir + "/pin\ntimestamp_url=" + authority.Url() + "\n");
    const std::string jobs = dir + "/jobs", out = dir + "/out";
    for (const std::string& d : {jobs, out}) ::mkdir(d.c_str(), 0700);
    const std::vector<std::string> names = testsupport::FillFolder(jobs, 6);
    const testsupport::TRunResult mass = testsupport::RunBillPrint(
        {"--batch", jobs, "1", "1", "--pdf-dir=" + out, "--workers=3"},
        {"SOFTHSM2_CONF=" + Dir + "/softhsm2.conf", "BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(mass.ExitCode, 0) << mass.Stderr;
    int signedCount = 0;
    for (const std::string& name : names) {
        const std::string pdf = out + "/" + name + ".pdf";
        if (Shell("pdfsig -nocert " + pdf).find("Signature is Valid") == std::string::npos) continue;
        ++signedCount;
        ExpectSignedFromTheToken(pdf, "ec");
    }
    EXPECT_EQ(signedCount, 4);  // codes 0, 2, 4 and 5 of the six; 1 and 3 are not signed
    EXPECT_EQ(authority.Stamps(), 1 + signedCount);  // the measure at the start, then one each
}

}  // namespace
