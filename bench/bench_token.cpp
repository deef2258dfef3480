// Signing a document: with a key in a PKCS#12 file against a key on a token (SoftHSM, made here in
// a temporary folder), RSA-2048 and ECDSA P-256; and what a run pays once for the token (the open
// and check in the parent) and once per worker (its own session on its first signature).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "compose/UComposeJob.h"
#include "output/pdf/TPdfWriter.h"
#include "output/sign/UPdfSign.h"
#include "output/sign/USignKey.h"

namespace {

const char* const Pin = "bench-pin-5521";
const char* const Names[] = {"rsa", "ec"};
std::string Folder;
std::string Pdf;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// rsa and ec: each a PKCS#12 file (password Pin) and the same key and certificate on the token
// "bench" (labels rsa and ec).
bool MakeKeys() {
    char folder[] = "/tmp/bench-sign-XXXXXX";
    if (!::mkdtemp(folder)) return false;
    Folder = folder;
    std::ofstream(Folder + "/softhsm2.conf") << "directories.tokendir = " << Folder << "\nobjectstore.backend = file\n";
    ::mkdir((Folder + "/tokens").c_str(), 0700);
    ::setenv("SOFTHSM2_CONF", (Folder + "/softhsm2.conf").c_str(), 1);
    std::string script = "set -e; cd " + Folder + "; softhsm2-util --init-token --free --label bench --so-pin 0000 --pin " +
                         Pin + " >/dev/null;";
    const std::string args[] = {"-newkey rsa:2048", "-newkey ec -pkeyopt ec_paramgen_curve:P-256"};
    for (int i = 0; i < 2; ++i) {
        const std::string n = Names[i], id = "0" + std::to_string(i + 1);
        script += "openssl req -x509 " + args[i] + " -nodes -keyout " + n + ".key -out " + n + ".pem -days 30 -subj /CN=" +
                  n + " -addext keyUsage=critical,digitalSignature 2>/dev/null;";
        script += "openssl pkcs12 -export -inkey " + n + ".key -in " + n + ".pem -out " + n + ".p12 -passout pass:" + Pin + ";";
        script += "softhsm2-util --import " + n + ".key --token bench --label " + n + " --id " + id + " --pin " + Pin +
                  " >/dev/null;";
        script += "openssl x509 -in " + n + ".pem -outform DER -out " + n + ".der;";
        script += "pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --token-label bench --login --pin " +
                  std::string(Pin) + " --write-object " + n + ".der --type cert --id " + id + " --label " + n + " >/dev/null;";
    }
    std::ofstream(Folder + "/make.sh") << script;
    return std::system(("bash " + Folder + "/make.sh").c_str()) == 0;
}

std::string TokenUri(int i) { return std::string("pkcs11:token=bench;object=") + Names[i]; }

void BM_SignWithPkcs12(benchmark::State& state) {
    const std::string path = Folder + "/" + Names[state.range(0)] + ".p12";
    TSignKeyHandle key = OpenPkcs12Key(FileBytes(path), Pin, path, std::time(nullptr));
    for (auto _ : state) benchmark::DoNotOptimize(SignPdf(Pdf, *key, std::time(nullptr)));
    state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_SignWithPkcs12)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A worker's documents after its first: the session stays open.
void BM_SignOnToken(benchmark::State& state) {
    TSignKeyHandle key = OpenTokenKey(TokenUri(static_cast<int>(state.range(0))), Pin, std::time(nullptr));
    SignPdf(Pdf, *key, std::time(nullptr));
    for (auto _ : state) benchmark::DoNotOptimize(SignPdf(Pdf, *key, std::time(nullptr)));
    state.SetLabel(Names[state.range(0)]);
}
BENCHMARK(BM_SignOnToken)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the parent of a run pays before its first job: load the module, log in, find the key and
// certificates, check them with a test signature, measure the signature, let the token go.
void BM_OpenTokenKey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OpenTokenKey(TokenUri(0), Pin, std::time(nullptr)));
}
BENCHMARK(BM_OpenTokenKey)->Unit(benchmark::kMillisecond);

// A worker's first document: its own module instance, session and login, then the signature.
void BM_FirstSignatureOnToken(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TSignKeyHandle key = OpenTokenKey(TokenUri(0), Pin, std::time(nullptr));
        state.ResumeTiming();
        benchmark::DoNotOptimize(SignPdf(Pdf, *key, std::time(nullptr)));
    }
}
BENCHMARK(BM_FirstSignatureOnToken)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!MakeKeys()) {
        std::cerr << "bench_sign: could not make the keys and the token (openssl, softhsm2, opensc)\n";
        return 1;
    }
    TJobComposer composer;
    TComposedJob job = composer.Compose(BILLPRINT_SOURCE_DIR "/examples/2-fund-balance-certificate.job", {"x", "x"});
    Pdf = PdfBytes(job.Pages, composer.Measurer(), TPdfOptions{});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder);
}
