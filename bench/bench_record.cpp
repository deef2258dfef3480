// What the record costs a mass run per document: the ledger's entries made one at a time (one
// sync of the SQLite file each) and in groups (one sync per group), settling them, and storing an
// archive copy (written, synced, hashed). The files go to a folder given on the command line, on
// the disk the ledger would use:
//   build/bench/bench_record /var/tmp/bench-record
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "record/TArchive.h"
#include "record/TDocumentId.h"
#include "record/TLedger.h"

namespace {

std::string Folder;

TLedgerEntry Entry() {
    TLedgerEntry e;
    e.Id = NewDocumentId({2027, 1, 4});
    e.Machine = "print-01";
    e.RunId = "bench";
    e.JobName = "job.txt";
    e.BillCode = "1";
    e.DocumentName = "对账单";
    e.FundAccount = "880001234567";
    e.CustomerName = "林书朗";
    e.Period = "2026-07-01~2026-12-31";
    e.Channel = TLedgerChannel::Print;
    e.Destination = "billprint-pdf";
    e.Pages = 2;
    e.ArchiveSha256 = std::string(64, 'a');
    e.ArchivePath = TArchive::RelativePathFor(e.Id);
    e.ProgramVersion = "bench";
    return e;
}

std::unique_ptr<TLedger> FreshLedger(const std::string& name) {
    const std::string path = Folder + "/" + name + ".sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return OpenLedger("sqlite:" + path);
}

// Entries per second is the figure: state.counters["entries"].
void BM_LedgerBeginInGroups(benchmark::State& state) {
    auto ledger = FreshLedger("groups-" + std::to_string(state.range(0)));
    const size_t group = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TLedgerEntry> entries;
        for (size_t i = 0; i < group; ++i) entries.push_back(Entry());
        state.ResumeTiming();
        ledger->BeginMany(entries);
    }
    state.counters["entries"] = benchmark::Counter(static_cast<double>(state.iterations() * group), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LedgerBeginInGroups)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LedgerSettle(benchmark::State& state) {
    auto ledger = FreshLedger("settle");
    std::vector<TLedgerEntry> entries;
    for (int i = 0; i < 2000; ++i) entries.push_back(Entry());
    ledger->BeginMany(entries);
    size_t next = 0;
    for (auto _ : state) ledger->Settle(entries[next++ % entries.size()].Id, TLedgerOutcome::Issued, "job 1");
}
BENCHMARK(BM_LedgerSettle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveStore(benchmark::State& state) {
    std::filesystem::remove_all(Folder + "/archive");
    TArchive archive(Folder + "/archive");
    const std::string pdf(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(archive.Store(NewDocumentId({2027, 1, 4}), pdf));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ArchiveStore)->Arg(60 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::cerr << "usage: bench_record FOLDER (made if missing; its files are replaced)\n";
        return 2;
    }
    Folder = argv[1];
    std::filesystem::create_directories(Folder);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
