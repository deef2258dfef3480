#include <array>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/ERunError.h"
#include "record/TDocumentId.h"

namespace {

TEST(DocumentId, HasTheDateAndTenCharactersOfTheAlphabet) {
    const std::string id = NewDocumentId({2027, 1, 4});
    EXPECT_TRUE(std::regex_match(id, std::regex("20270104-[0-9A-HJKMNP-TV-Z]{10}"))) << id;
    EXPECT_TRUE(IsDocumentId(id));
    EXPECT_EQ(IssueDateOf(id), (TIssueDate{2027, 1, 4}));
    EXPECT_THROW(NewDocumentId({2027, 2, 29}), ERunError);
}

TEST(DocumentId, ManyAreAllDifferentAndUseEveryCharacterAtEveryPlace) {
    constexpr int Count = 100000;
    std::set<std::string> ids;
    std::array<std::set<char>, 10> seen;
    for (int i = 0; i < Count; ++i) {
        const std::string id = NewDocumentId({2027, 1, 4});
        ids.insert(id);
        for (size_t k = 0; k < 10; ++k) seen[k].insert(id[9 + k]);
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(Count));
    // 100,000 draws leave no character of 32 unseen at a place unless bits are lost.
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(seen[k].size(), 32u) << "place " << k;
}

TEST(DocumentId, OnlyTheShapeOfAnIdPasses) {
    const char* refused[] = {
        "",                     // nothing
        "20270104-ABCDEFGHJK ",  // a blank after it
        "20270104-abcdefghjk",   // lower case
        "20270104-ABCDEFGHIK",   // I is not in the alphabet
        "20270104-ABCDEFGHLK",   // nor L
        "20270104-0BCDEFGHOK",   // nor O
        "20270104-ABCDEFGHUK",   // nor U
        "20270104-ABCDEFGHJ",    // nine characters
        "20270104ABCDEFGHJKM",   // no dash
        "20270230-ABCDEFGHJK",   // 30 February
        "20271304-ABCDEFGHJK",   // month 13
        "2027014-ABCDEFGHJKM",   // a short date
        "../../../etc/passwd",   // a path
    };
    for (const char* text : refused) EXPECT_FALSE(IsDocumentId(text)) << '"' << text << '"';
    EXPECT_FALSE(IsDocumentId(std::string_view("20270104-ABCDEFGH\0K", 19)));
    EXPECT_TRUE(IsDocumentId("20240229-0123456789"));
    EXPECT_TRUE(IsDocumentId("20270104-ABCDEFGHJK"));
}

TEST(DashedDate, TakesOnlyDatesThatExist) {
    TIssueDate date;
    EXPECT_TRUE(ParseDashedDate("2024-02-29", date));
    EXPECT_EQ(date, (TIssueDate{2024, 2, 29}));
    EXPECT_EQ(DashedDate(date), "2024-02-29");
    for (const char* text : {"2023-02-29", "2027-1-04", "2027-01-32", "2027/01/04", "2027-00-10", "20270104", "２０２７-01-04"})
        EXPECT_FALSE(ParseDashedDate(text, date)) << text;
}

}  // namespace
