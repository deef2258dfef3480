#include "TLayoutModel.h"

#include <algorithm>

void TBand::Remove(const TReportElement* element) {
    auto it = std::find_if(ElementList.begin(), ElementList.end(),
                           [element](const std::unique_ptr<TReportElement>& e) { return e.get() == element; });
    if (it != ElementList.end()) ElementList.erase(it);
}

TReportElement* TBand::FindElement(const std::string& name) const {
    for (const auto& e : ElementList)
        if (e->Name == name) return e.get();
    return nullptr;
}

TBand* TReport::AddBand(std::string name, TBandKind kind, int height) {
    BandList.push_back(std::make_unique<TBand>(std::move(name), kind, height));
    return BandList.back().get();
}

TSubDetailBand* TReport::AddSubDetail(std::string name, int height, TBand* header, TBand* footer) {
    auto band = std::make_unique<TSubDetailBand>(std::move(name), height);
    band->HeaderBand = header;
    band->FooterBand = footer;
    TSubDetailBand* raw = band.get();
    BandList.push_back(std::move(band));
    return raw;
}

int TReport::PrintableHeight() const {
    // Tenths of a millimetre to report pixels: x 96 / 254, whole pixels only.
    long tenths = static_cast<long>(Page.PaperLength) - Page.TopMargin - Page.BottomMargin;
    if (tenths <= 0) return 0;
    return static_cast<int>(tenths * 96 / 254);
}
