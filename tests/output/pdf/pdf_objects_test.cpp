#include <gtest/gtest.h>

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
