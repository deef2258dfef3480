// The detail table builder: cell geometry, element ownership, binding and its errors.
#include <gtest/gtest.h>

#include <string>

#include "ReportFixtures.h"

using namespace reporttest;
using testsupport::Record;

namespace {

struct TBox {
    int Left, Top, Width, Height;
};

// Compares all four sides with non-fatal checks, so one run shows each number that is off,
// labelled with the element's name.
void ExpectBox(const TReportElement* e, TBox box) {
    // A null element ends this helper only, before the dereferences below; the calling test goes
    // on with its next line.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Left, box.Left) << e->Name;
    EXPECT_EQ(e->Top, box.Top) << e->Name;
    EXPECT_EQ(e->Width, box.Width) << e->Name;
    EXPECT_EQ(e->Height, box.Height) << e->Name;
}

// An element the table handed to a band, by its name.
template <class T>
const T* On(const TBand* band, const std::string& name) {
    // An element of another type than T gives null just as a missing name does, so a non-null
    // result proves both name and type.
    return dynamic_cast<const T*>(band->FindElement(name));
}

// Gives each test its own store and report, with one table of two type 2 records to bind.
class DataDetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fields count from 1 in the table's columns: the leading "2" is the first, so the fund
        // code is c_col2 and the fund name c_col3.
        Store = testsupport::MakeStore(Job({
            Master("张三"),
            Record({"2", "000001", "青岚成长混合", "", "现金分红"}),
            Record({"2", "000002", "青岚稳健债券", "", "红利再投资"}),
        }));
        Report.Storage = Store.get();
        Report.BuildLayout();
    }

    // Declared before Report, so it is destroyed after it: Report.Storage is a plain pointer to
    // this object and owns nothing.
    std::unique_ptr<TBillPrintStorage> Store;
    TFakeReport Report;
};

// The four numbers after the bands are the left edge, the row height, the record type and the
// count of header lines. The frame's top is 142 - 21 - 1 = 120.
TEST_F(DataDetailTest, OneLineHeaderSitsAtTheBottomOfItsBand) {
    // Header band 142 high, row height 21: the header row runs from row 120 to row 140.
    TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 11, 21, 2, 1);
    table.AddColumn("基金名称", TAlign::Center, 128, 3);
    table.AddColumn("基金代码", TAlign::Right, 55, 2);
    table.Attach();
    const TBand* header = Report.Header1;
    const TBand* rows = Report.QRSubDetail1;

    ExpectBox(On<TShape>(header, "hdrFrame1"), {11, 120, 128, 21});
    // A caption sits 2 px in from the frame's left and 5 px down, and is 2 px narrower and 6 px
    // less high: 11 + 2 = 13, 120 + 5 = 125, 128 - 2 = 126, 21 - 6 = 15.
    ExpectBox(On<TLabel>(header, "hdrCaption1"), {13, 125, 126, 15});
    ExpectBox(On<TShape>(rows, "dataFrame1"), {11, -2, 128, 21});
    // The data text has the caption's offsets, so its top is -2 + 5 = 3, but it loses 5 px of
    // width: 128 - 5 = 123.
    ExpectBox(On<TFieldText>(rows, "dataText1"), {13, 3, 123, 15});
    // The second cell starts on the first one's right border.
    ExpectBox(On<TShape>(header, "hdrFrame2"), {138, 120, 55, 21});
    // Neighbours share one pixel column: 11 + 128 - 1 = 138, and the caption then starts at 138 +
    // 2 = 140.
    ExpectBox(On<TLabel>(header, "hdrCaption2"), {140, 125, 53, 15});
    ExpectBox(On<TShape>(rows, "dataFrame2"), {138, -2, 55, 21});
    ExpectBox(On<TFieldText>(rows, "dataText2"), {140, 3, 50, 15});

    const TLabel* caption = On<TLabel>(header, "hdrCaption1");
    EXPECT_EQ(caption->Caption, "基金名称");
    EXPECT_EQ(caption->Alignment, TAlign::Center);
    EXPECT_TRUE(caption->AutoSize);
    EXPECT_TRUE(caption->WordWrap);
    EXPECT_FALSE(caption->Font.has_value());  // the band's font

    const TFieldText* text = On<TFieldText>(rows, "dataText2");
    EXPECT_FALSE(text->AutoSize);
    EXPECT_TRUE(text->WordWrap);
    EXPECT_EQ(text->Alignment, TAlign::Right);
    // The number given to AddColumn after the width picks the field: 2 becomes c_col2.
    EXPECT_EQ(text->Field, "c_col2");
    EXPECT_EQ(text->Source, Report.DetailSource(2));
    EXPECT_EQ(On<TLabel>(header, "hdrCaption2")->Alignment, TAlign::Center);  // captions always centred

    const TShape* frame = On<TShape>(header, "hdrFrame1");
    EXPECT_EQ(frame->Kind, TShapeKind::Rectangle);
    EXPECT_EQ(frame->OutlineColor, ColorBlack);
    EXPECT_EQ(frame->OutlineWidth, 1);
    EXPECT_EQ(frame->FillColor, ColorWhite);
    EXPECT_FALSE(frame->NoFill);
    EXPECT_EQ(On<TLabel>(header, "secondLine1"), nullptr);
}

TEST_F(DataDetailTest, TwoLineHeaderFramesReachTheBandsLastRow) {
    // Header band 59 high: header top 59 - 21 - 1 - 10 = 27, frames 32 high down to row 58.
    TDataDetail table(Report, Report.Header2, Report.QRSubDetail2, 11, 21, 3, 2);
    table.AddColumn("基金名称", TAlign::Center, 128, 11, "(名称)");
    table.AddColumn("业务类型", TAlign::Center, 83, 9);  // no second line
    table.AddColumn("确认金额", TAlign::Center, 117, 13, "(元)");
    table.Attach();
    const TBand* header = Report.Header2;
    const TBand* rows = Report.QRSubDetail2;

    ExpectBox(On<TShape>(header, "hdrFrame1"), {11, 27, 128, 32});
    ExpectBox(On<TShape>(header, "hdrFrame2"), {138, 27, 83, 32});  // still 11 px taller without a second line
    ExpectBox(On<TLabel>(header, "hdrCaption1"), {13, 32, 126, 15});
    // 220 is 138 + 83 - 1. The taller header leaves the data row alone, which keeps its height of
    // 21.
    ExpectBox(On<TShape>(rows, "dataFrame3"), {220, -2, 117, 21});
    // Second-line labels are numbered by their own count, not by column: the third column's label
    // is secondLine2, as the second column has none.
    EXPECT_EQ(On<TLabel>(header, "secondLine3"), nullptr);
    ExpectBox(On<TLabel>(header, "secondLine1"), {13, 45, 126, 3});
    ExpectBox(On<TLabel>(header, "secondLine2"), {222, 45, 115, 3});
    EXPECT_EQ(On<TLabel>(header, "secondLine2")->Caption, "(元)");
    EXPECT_EQ(On<TLabel>(header, "secondLine2")->Alignment, TAlign::Center);
    EXPECT_TRUE(On<TLabel>(header, "secondLine2")->AutoSize);

    // Any header-line count other than 1 is the two-line geometry: on the 142-px band the
    // header starts at 142 - 21 - 1 - 10.
    TDataDetail other(Report, Report.Header1, Report.QRSubDetail1, 11, 21, 2, 0);
    other.AddColumn("基金名称", TAlign::Center, 128, 3);
    other.Attach();
    ExpectBox(On<TShape>(Report.Header1, "hdrFrame1"), {11, 110, 128, 32});
}

// Frames and captions come in pairs, column by column, and the second lines follow after them; the
// label the band already had stays first.
TEST_F(DataDetailTest, AttachHandsEachElementToItsBandInOrder) {
    TDataDetail table(Report, Report.Header2, Report.QRSubDetail2, 11, 21, 3, 2);
    table.AddColumn("基金名称", TAlign::Center, 128, 11, "(名称)");
    table.AddColumn("业务类型", TAlign::Center, 83, 9, "(类型)");
    // Until attached, the elements belong to no band.
    EXPECT_EQ(ChildNames(*Report.Header2), std::vector<std::string>{"qrlblText5"});
    EXPECT_TRUE(Report.QRSubDetail2->Elements().empty());
    EXPECT_EQ(Report.QRSubDetail2->Source, nullptr);

    table.Attach();
    EXPECT_EQ(ChildNames(*Report.Header2),
              (std::vector<std::string>{"qrlblText5", "hdrFrame1", "hdrCaption1", "hdrFrame2", "hdrCaption2",
                                        "secondLine1", "secondLine2"}));
    EXPECT_EQ(ChildNames(*Report.QRSubDetail2),
              (std::vector<std::string>{"dataFrame1", "dataText1", "dataFrame2", "dataText2"}));
    EXPECT_EQ(Report.QRSubDetail2->Source, Report.DetailSource(3));
    EXPECT_EQ(On<TShape>(Report.Header2, "hdrFrame2")->Parent, Report.Header2);
    EXPECT_EQ(On<TFieldText>(Report.QRSubDetail2, "dataText2")->Parent, Report.QRSubDetail2);
}

// The inner block destroys the builder before the checks, so the elements found afterwards must
// belong to their bands.
TEST_F(DataDetailTest, ElementsOutliveTheBuilder) {
    {
        TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 11, 21, 2, 1);
        // 27 is a field number, not a position: the element is still dataText1, and the number may
        // exceed the limit of 25 columns.
        table.AddColumn("基金名称", TAlign::Center, 128, 27);
        table.Attach();
    }
    const TFieldText* text = On<TFieldText>(Report.QRSubDetail1, "dataText1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Field, "c_col27");
}

TEST_F(DataDetailTest, WithoutColumnsAttachOnlyBindsTheTable) {
    TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 11, 21, 2, 1);
    table.Attach();
    EXPECT_EQ(Report.QRSubDetail1->Source, Report.DetailSource(2));
    EXPECT_TRUE(Report.QRSubDetail1->Elements().empty());
    EXPECT_EQ(ChildNames(*Report.Header1), std::vector<std::string>{"qrlblText1"});
}

TEST_F(DataDetailTest, RefusesRecordTypesWithoutATable) {
    // Type 1 is refused with a message of its own; the other values here lie outside 2 to 6 and
    // share one.
    struct {
        int RecordType;
        const char* Message;
    } cases[] = {{1, "暂时不支持"}, {0, "没有数据"}, {-1, "没有数据"}, {7, "没有数据"}, {100, "没有数据"}};
    for (const auto& c : cases) {
        try {
            TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 11, 21, c.RecordType, 1);
            ADD_FAILURE() << "record type " << c.RecordType << " was accepted";
        } catch (const EBillPrintError& e) {
            EXPECT_STREQ(e.what(), c.Message) << "record type " << c.RecordType;
        }
    }
    for (int type = 2; type <= 6; ++type)
        EXPECT_NO_THROW({ TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 11, 21, type, 1); }) << type;
    // Nothing reached a band.
    EXPECT_TRUE(Report.QRSubDetail1->Elements().empty());
}

TEST_F(DataDetailTest, CapacityIsGuarded) {
    TDataDetail table(Report, Report.Header1, Report.QRSubDetail1, 0, 21, 2, 2);
    // The first 11 of the 25 columns carry a second line, which fills both limits at once.
    for (int i = 0; i < TDataDetail::MaxColumns; ++i)
        table.AddColumn("c", TAlign::Center, 10, i + 1, i < TDataDetail::MaxSecondLines ? "s" : "");
    EXPECT_THROW(table.AddColumn("c", TAlign::Center, 10, 26), EBillPrintError);
    table.Attach();
    EXPECT_EQ(Report.QRSubDetail1->Elements().size(), 2u * 25);              // a frame and a text a column
    EXPECT_EQ(Report.Header1->Elements().size(), 1u + 2 * 25 + 11);        // qrlblText1, cells, second lines

    TDataDetail second(Report, Report.Header2, Report.QRSubDetail2, 0, 21, 3, 2);
    // Only 11 columns are in use here, so the refusal below comes from the second-line limit, not
    // the column limit. Repeating field number 1 is allowed.
    for (int i = 0; i < TDataDetail::MaxSecondLines; ++i) second.AddColumn("c", TAlign::Center, 10, 1, "s");
    EXPECT_THROW(second.AddColumn("c", TAlign::Center, 10, 1, "s"), EBillPrintError);
    second.Attach();
    EXPECT_EQ(Report.QRSubDetail2->Elements().size(), 2u * 11);  // the refused column made nothing
}

TEST_F(DataDetailTest, DataTextsReadTheirColumnAsUtf8) {
    const TTableSource* source = Report.DetailSource(2);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->RecordCount(), 2);
    EXPECT_EQ(source->FieldText(0, "c_col3"), "青岚成长混合");
    EXPECT_EQ(source->FieldText(1, "c_col5"), "红利再投资");
    // Column 40 belongs to the table, but the record ends at its fifth field; an unfilled column
    // reads as empty text.
    EXPECT_EQ(source->FieldText(1, "c_col40"), "");
    // Outside the table: nothing, never an error.
    EXPECT_EQ(source->FieldText(2, "c_col3"), "");
    EXPECT_EQ(source->FieldText(0, "c_col41"), "");
    EXPECT_EQ(source->FieldText(0, "c_col0"), "");
}

}  // namespace
