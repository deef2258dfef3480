// What one e-statement costs before it reaches the relay: encrypting a statement PDF (libqpdf
// reads it and writes it again with AES-256) and building its message (base64 of the attachment).
// The PDF is a file given on the command line, e.g. the statement the README's first command makes:
//   build/bench/bench_mail statement.pdf
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mail/UMailMessage.h"
#include "mail/UPdfLock.h"

namespace {

std::string Pdf;

void BM_EncryptPdf(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(EncryptPdf(Pdf, "customer-password", ""));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Pdf.size()));
}
BENCHMARK(BM_EncryptPdf)->Unit(benchmark::kMillisecond);

void BM_BuildMessage(benchmark::State& state) {
    TMailContent c;
    c.FromAddress = "estatement@qlyf.example.com";
    c.FromName = "青岚远帆基金管理有限公司";
    c.ToAddress = "lin.shulang@example.com";
    TMailFields f{"林书朗", "基金账户对账单", "2024年下半年", c.FromName, "400-826-5518"};
    c.Subject = MailSubject(f.Company, f.Document, f.Period);
    c.Body = TMailTemplate::Default().Fill(f);
    c.AttachmentName = AttachmentFileName(f.Document, f.Period);
    c.Attachment = EncryptPdf(Pdf, "customer-password", "");
    c.MessageId = NewMessageId(c.FromAddress);
    for (auto _ : state) benchmark::DoNotOptimize(BuildMessage(c));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.Attachment.size()));
}
BENCHMARK(BM_BuildMessage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: bench_mail [benchmark options] STATEMENT.pdf\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Pdf = bytes.str();
    if (!in || Pdf.empty()) {
        std::cerr << "bench_mail: cannot read " << argv[1] << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
