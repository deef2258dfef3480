#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../OutputTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"

using namespace outputtest;

namespace {

TEST(TPainterTest, StreamWriteFailureIsAnError) {
    auto refuse = [](void*, const unsigned char*, unsigned int) { return false; };
    EXPECT_THROW(WritePdfStream(SmallModel(), refuse, nullptr, Measurer()), EEngineError);

    std::string bytes;
    auto keep = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    WritePdfStream(SmallModel(), keep, &bytes, Measurer());
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
}

}  // namespace

namespace {

// The page's numbers are written by integer code; they must be the standard library's digits,
// rounding included: positions on the 1/256-point grid make exact ties at six places (2/256 is
// 0.0078125), colours are n/255 at four.
TEST(PdfNumberTest, WritesTheLibrarysDigits) {
    auto same = [](double value, int decimals) {
        std::string fast, library;
        pdf::Num(fast, value, decimals);
        pdf::NumByLibrary(library, value, decimals);
        return fast == library ? std::string() : fast + " against " + library;
    };
    for (int decimals : {0, 3, 4, 6, 9}) {
        for (long k = -1200 * 256; k <= 1200 * 256; k += 1) {
            ASSERT_EQ(same(k / 256.0, decimals), "") << k << "/256 at " << decimals;
            ASSERT_EQ(same(k / 256.0 * 0.75, decimals), "") << k << "/256 * 0.75 at " << decimals;
        }
        for (int c = 0; c < 256; ++c) ASSERT_EQ(same(c / 255.0, decimals), "") << c << "/255";
        // Ties of the last place and their neighbours, tiny and huge values, the non-numbers.
        for (double value : {0.0625, 0.5, 1.5, 2.5, -0.5, -2.5, 0.0078125, -0.0078125, 1e-7, -1e-7, 0.0, -0.0, 5e-324,
                             123456789.125, 999999999.9999999, 1e9, -3e12, 1e300, double(NAN), double(INFINITY)}) {
            EXPECT_EQ(same(value, decimals), "") << value;
            EXPECT_EQ(same(std::nextafter(value, 1e308), decimals), "") << value << " and up";
            EXPECT_EQ(same(std::nextafter(value, -1e308), decimals), "") << value << " and down";
        }
    }
    std::string out;
    pdf::Num(out, -0.0000001, 6);
    out += ' ';
    pdf::Num(out, 12.5, 6);
    out += ' ';
    pdf::Num(out, -841.89, 6);
    EXPECT_EQ(out, "0 12.5 -841.89");
}

}  // namespace
