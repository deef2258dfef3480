// Reading and loading job files: a job of 10,000 record lines, and the same work at 1k / 10k /
// 100k lines to show that it grows linearly.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "compose/UJobCheck.h"
#include "data/UBillPrintStorage.h"
#include "data/UGbk.h"
#include "data/UJobFile.h"
#include "data/UJobText.h"

namespace {

// A job of `records` record lines: one master record of 46 fields, the rest detail records of
// types 2..6 in turn, 20 fields each, with Chinese and numeric values as real statements carry.
std::string MakeJob(int records) {
    const std::string name = Utf8ToGbk("张三");
    const std::string fund = Utf8ToGbk("稳健增长混合型证券投资基金");
    std::string job = "1\r\n0\r\n20240101\r\n20241231\r\n";
    job += "\"1\"";
    for (int n = 2; n <= 46; ++n) job += ",\"" + (n == 7 ? name : "m" + std::to_string(n)) + "\"";
    job += "\r\n";
    for (int i = 1; i < records; ++i) {
        job += "\"" + std::to_string(2 + i % 5) + "\"";
        job += ",\"20240" + std::to_string(1 + i % 9) + "15\",\"" + fund + "\",\"" + std::to_string(i) + ".25\"";
        for (int n = 5; n <= 20; ++n) job += ",\"" + std::to_string(i * n % 100000) + ".00\"";
        job += "\r\n";
    }
    return job;
}

std::string WriteJob(int records) {
    char path[] = "/tmp/bench_jobfile_XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    std::ofstream(path, std::ios::binary) << MakeJob(records);
    return path;
}

void LoadJob(const std::string& path) {
    TBillPrintStorage store;
    store.Lines = ReadJobFile(path);
    store.PeriodBegin = store.Line(2);
    store.PeriodEnd = store.Line(3);
    store.LastLine = static_cast<int>(store.Lines.size()) - 1;
    store.LoadRecords();
    benchmark::DoNotOptimize(store.DetailTable(2)->RecordCount());
}

// Reading the file and loading the store, as the program does before it lays out a bill.
void BM_ReadAndLoadJob(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const std::string path = WriteJob(records);
    for (auto _ : state) LoadJob(path);
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * records);
    state.SetComplexityN(records);
}
BENCHMARK(BM_ReadAndLoadJob)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndLoadJob)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

// The parts alone, on the 10,000-line job held in memory.
void BM_SplitJobLines(benchmark::State& state) {
    const std::string job = MakeJob(10000);
    for (auto _ : state) benchmark::DoNotOptimize(SplitJobLines(job).size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(job.size()));
}
BENCHMARK(BM_SplitJobLines)->Unit(benchmark::kMillisecond);

void BM_LoadRecords(benchmark::State& state) {
    const auto lines = SplitJobLines(MakeJob(10000));
    for (auto _ : state) {
        TBillPrintStorage store;
        store.Lines = lines;
        store.LastLine = static_cast<int>(lines.size()) - 1;
        store.LoadRecords();
        benchmark::DoNotOptimize(store.DetailTable(2)->RecordCount());
    }
}
BENCHMARK(BM_LoadRecords)->Unit(benchmark::kMillisecond);

// One long line: the split copies only its first 4,096 bytes, the cut stays linear.
void BM_MegabyteLine(benchmark::State& state) {
    std::string line = "\"2\"";
    while (line.size() < (1u << 20)) line += ",\"" + Utf8ToGbk("皘值") + "\"";
    for (auto _ : state) {
        benchmark::DoNotOptimize(SplitJobLines(line).size());
        benchmark::DoNotOptimize(CutFields(line, "|", "\"").size());
    }
}
BENCHMARK(BM_MegabyteLine)->Unit(benchmark::kMillisecond);

// Long lines: a job of `records` record lines of about `bytes` bytes each, most of it Chinese (two
// bytes a character), in fields of about 40 bytes, as a statement's table rows with long fund
// names and notes would be.
std::string MakeLongLineJob(int records, size_t bytes) {
    const std::string value = Utf8ToGbk("青岚远帆稳健增长混合型证券投资基金ＡＢ类");
    std::string job = "1\r\n0\r\n20240101\r\n20241231\r\n";
    for (int i = 0; i < records; ++i) {
        std::string line = "\"";
        line += i == 0 ? '1' : static_cast<char>('2' + i % 5);
        line += '"';
        // Detail records keep to 40 fields (values of up to 300 bytes), the master to 46.
        const size_t fields = i == 0 ? 45 : 39;
        std::string field;
        while (field.size() < bytes / fields) field += value;
        field.resize((bytes / fields - 3) & ~size_t{1});  // whole characters; ",\"" and "\"" around it
        for (size_t n = 0; n < fields; ++n) line += ",\"" + field + "\"";
        job += line + "\r\n";
    }
    return job;
}

// The check alone, on the job's lines in memory.
void BM_CheckLongLines(benchmark::State& state) {
    TJobText text;
    text.Lines = SplitJobLines(MakeLongLineJob(static_cast<int>(state.range(0)), 4000));
    for (auto _ : state) benchmark::DoNotOptimize(CheckJobText(text, ",", "\"", true).Warnings.size());
}
BENCHMARK(BM_CheckLongLines)->Arg(1000)->Unit(benchmark::kMillisecond);

// Checking a job of 1,000 lines of 4,000 bytes, as every run does, and reading it into the store:
// both walk each line once, so the time grows with the job's bytes.
void BM_CheckAndReadLongLines(benchmark::State& state) {
    char path[] = "/tmp/bench_jobfile_XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) std::abort();
    ::close(fd);
    const std::string job = MakeLongLineJob(static_cast<int>(state.range(0)), 4000);
    std::ofstream(path, std::ios::binary) << job;
    for (auto _ : state) {
        TJobText text = ReadJobText(path);
        TJobFindings findings = CheckJobText(text, ",", "\"", true);
        benchmark::DoNotOptimize(findings.Warnings.size());
        TBillPrintStorage store;
        store.Lines = std::move(text.Lines);
        store.LastLine = static_cast<int>(store.Lines.size()) - 1;
        benchmark::DoNotOptimize(store.BrokenRecord());
        store.LoadRecords();
        benchmark::DoNotOptimize(store.DetailTable(2)->RecordCount());
    }
    std::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(job.size()));
}
BENCHMARK(BM_CheckAndReadLongLines)->Arg(1000)->Unit(benchmark::kMillisecond);

// The conversion a data-bound text makes on every print.
void BM_GbkToUtf8(benchmark::State& state) {
    const std::string text = Utf8ToGbk("稳健增长混合型证券投资基金 12,345.67");
    for (auto _ : state) benchmark::DoNotOptimize(GbkToUtf8(text));
}
BENCHMARK(BM_GbkToUtf8);

}  // namespace

BENCHMARK_MAIN();
