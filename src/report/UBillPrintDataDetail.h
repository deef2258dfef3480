// The detail table builder: a ruled table laid out at print time, its header row on a group
// header band and one framed row per record on a sub-detail band.
#pragma once

#include <array>
#include <string>

#include "../engine/TQuickRep.h"

class TBillReport;

class TDataDetail {
public:
    // Throws EBillPrintError "暂时不支持" for record type 1, "没有数据" outside 1..6.
    TDataDetail(TBillReport& report, TQRBand* headerBand, TQRSubDetail* subDetailBand, int left,
                int rowHeight, int recordType, int headerLines);
    void AddColumn(const std::string& caption, TAlignment alignment, int width, int column,
                   const std::string& secondLine = "");
    void Attach();

    static constexpr int MaxColumns = 25;
    static constexpr int MaxSecondLines = 11;
    // ... see UBillPrintDataDetail.cpp for the geometry
};
