// Per-document time of the engine inside one process: compose a two-page certificate-like
// report (15 holdings: the Chinese and the English certificate fill a page each) and paint it to
// a PDF in memory, 100 times.
//
//   build/bench/bench_engine [documents [holdings]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <time.h>

#include "engine/TTextMeasurer.h"
#include "output/pdf/TPdfWriter.h"
#include "engine/TComposer.h"
#include "engine/TLayoutModel.h"

namespace {

class TRows : public TReportDataSource {
public:
    std::vector<std::map<std::string, std::string>> Data;
    int RecordCount() const override { return static_cast<int>(Data.size()); }
    std::string FieldText(int row, const std::string& field) const override {
        return Data.at(static_cast<size_t>(row)).at(field);
    }
};

TLabel* Label(TBand* band, const char* name, int left, int top, const std::string& caption) {
    auto* l = band->Make<TLabel>(name, left, top, 50, 13);
    l->Caption = caption;
    return l;
}

// Two sections over the same rows, the second on a new page, as the balance certificate.
void BuildLayout(TReport& report, const TRows& rows) {
    report.ClearBands();
    report.AddBand("QRBand1", TBandKind::Title, 135);
    const int columns[2][5] = {{90, 251, 389, 491, 656}, {66, 241, 379, 499, 685}};
    for (int section = 0; section < 2; ++section) {
        auto* header = report.AddBand(section ? "QRBand3" : "QRBand2", TBandKind::GroupHeader, section ? 374 : 239);
        header->StartsOnNewPage = section == 1;
        int top = section ? 135 : 0;
        auto* title = header->Make<TLabel>("lblTitle", 4, top + 7, 749, 20);
        title->Caption = section ? "Certificate of Account Balance" : "基金账户余额证明书";
        title->Font = TFont{"宋体", 14, true, ColorBlack};
        title->AutoSize = false;
        title->Alignment = TAlign::Center;
        Label(header, "QRLabel12", 514, top + 49, "ZM2014081200001");
        Label(header, "qrlbl2", 98, top + 85, section ? "To Whom It May Concern," : "敬启者：");
        for (int line = 0; line < 3; ++line)
            Label(header, "QRLabel1", 98, top + 124 + 22 * line,
                  section ? "This is to certify that,effective as of 08-12-2014, the account balance and value of fund"
                          : "　　兹证明截至2014年08月12日，投资者张三先生/女士（开户证件号码：110101199001011234");
        for (int c = 0; c < 4; ++c) {
            auto* cell = header->Make<TShape>("QRShape", columns[section][c], top + 206,
                                                columns[section][c + 1] - columns[section][c] + 1, 33);
            cell->FillColor = ColorSilver;
            auto* heading = header->Make<TLabel>("QRLabel6", columns[section][c] + 4, top + 216,
                                                   columns[section][c + 1] - columns[section][c] - 8, 13);
            heading->Caption = section ? "Net Asset Value" : "基金份额净值";
            heading->AutoSize = false;
            heading->Alignment = TAlign::Center;
            heading->Color = ColorSilver;
            heading->Font = TFont{"宋体", 9, section == 1, ColorBlack};
        }
        auto* footer = report.AddBand(section ? "QRBand5" : "QRBand4", TBandKind::GroupFooter, section ? 336 : 268);
        auto* detail = report.AddSubDetail(section ? "QRSubDetail2" : "QRSubDetail1", 19, header, footer);
        detail->Source = &rows;
        const char* fields[4] = {section ? "name_en" : "name", "units", "nav", "value"};
        for (int c = 0; c < 4; ++c) {
            detail->Make<TShape>("QRShape7", columns[section][c], -1,
                                   columns[section][c + 1] - columns[section][c] + 1, 21);
            auto* text = detail->Make<TFieldText>("dbe", columns[section][c] + 6, 3,
                                                 columns[section][c + 1] - columns[section][c] - 12, 13);
            text->Source = &rows;
            text->Field = fields[c];
            text->Alignment = TAlign::Center;
        }
        auto* rule = footer->Make<TShape>("lines", columns[section][0], -1, columns[section][4] - columns[section][0], 1);
        rule->Kind = TShapeKind::HorizontalLine;
        for (int line = 0; line < 6; ++line)
            Label(footer, "QRLabel15", 55, 30 + 20 * line,
                  section ? "This Certificate is only intended to show the number of fund units and total value"
                          : "本证明书仅证明在上述截止日期该投资者所持有的基金份额及该等份额的资产市值，并不作为");
        auto* date = footer->Make<TLabel>("lblCurrentDate", 392, 219, 251, 13);
        date->Caption = section ? "08-12-2014" : "2014年08月12日";
        date->AutoSize = false;
        date->Alignment = TAlign::Right;
    }
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the process so far, in ms: on a shared machine it says more than wall time.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int documents = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    int holdings = argc > 2 ? std::max(0, std::atoi(argv[2])) : 15;
    TRows rows;
    for (int i = 0; i < holdings; ++i)
        rows.Data.push_back({{"name", "青岚远帆稳健增长混合型证券投资基金" + std::to_string(i)},
                             {"name_en", "Qinglan Steady Growth Fund " + std::to_string(i)},
                             {"units", "1,234,567.89"}, {"nav", "1.2345"}, {"value", "1,524,074.06"}});

    auto start = std::chrono::steady_clock::now();
    TTextMeasurer measurer;
    auto ready = std::chrono::steady_clock::now();

    std::vector<double> times, cpuTimes;
    size_t bytes = 0;
    int pages = 0;
    for (int i = 0; i < documents; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = CpuMs();
        TReport report;
        BuildLayout(report, rows);
        TPageModel model = ComposePages(report, measurer);
        std::string pdf;
        WritePdfStream(
            model,
            [](void* closure, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
                return true;
            },
            &pdf, measurer);
        times.push_back(Ms(std::chrono::steady_clock::now() - t0));
        cpuTimes.push_back(CpuMs() - c0);
        bytes = pdf.size();
        pages = static_cast<int>(model.Pages.size());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (double t : times) sum += t;
    std::printf("font system ready:        %7.2f ms\n", Ms(ready - start));
    std::vector<double> cpuSorted = cpuTimes;
    std::sort(cpuSorted.begin(), cpuSorted.end());
    std::printf("first document:           %7.2f ms, %.2f ms CPU (opens the faces)\n", times.front(), cpuTimes.front());
    std::printf("per document, %d runs:   median %.2f ms, mean %.2f ms, min %.2f ms, max %.2f ms; median CPU %.2f ms\n",
                documents, sorted[sorted.size() / 2], sum / documents, sorted.front(), sorted.back(),
                cpuSorted[cpuSorted.size() / 2]);
    std::printf("document: %d pages, %zu bytes of PDF\n", pages, bytes);
    return 0;
}
