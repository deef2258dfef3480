// The cost of signing one document: a PDF of ours signed again and again with one key, in one
// process, as a mass run's worker signs its documents. Prints the CPU time per signature, for the
// whole signing (reading the file, the update, its digest, the CMS) and for the CMS alone.
//
//   bench_sign FILE.pdf KEY.p12 PASSWORD [N]       default N: 500
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/sign/UPdfSign.h"
#include "output/sign/USignError.h"
#include "output/sign/USignKey.h"

namespace {

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_sign FILE.pdf KEY.p12 PASSWORD [N]\n");
        return 2;
    }
    const int n = argc > 4 ? std::atoi(argv[4]) : 500;
    const std::string pdf = ReadAll(argv[1]);
    const std::string p12 = ReadAll(argv[2]);
    try {
        const double opening = CpuMs();
        TSignKeyHandle key = OpenPkcs12Key(p12, argv[3], argv[2], std::time(nullptr));
        const double opened = CpuMs() - opening;
        std::vector<double> whole, cms;
        size_t bytes = 0;
        const unsigned char digest[32] = {1};
        for (int i = 0; i < n; ++i) {
            const double start = CpuMs();
            const std::string signedPdf = SignPdf(pdf, *key, std::time(nullptr));
            whole.push_back(CpuMs() - start);
            bytes = signedPdf.size();
            const double cmsStart = CpuMs();
            const std::string der = DetachedSignature(*key, digest, sizeof digest);
            cms.push_back(CpuMs() - cmsStart);
        }
        std::printf("%s (%s, %zu bytes, signed %zu bytes): key opened %.2f ms; per signature CPU: "
                    "whole %.3f ms (median of %d), CMS alone %.3f ms\n",
                    argv[2], SignerName(*key).c_str(), pdf.size(), bytes, opened, Median(whole), n, Median(cms));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sign: %s\n", e.what());
        return 1;
    }
    return 0;
}
