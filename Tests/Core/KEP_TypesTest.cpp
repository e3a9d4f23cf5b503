/*
 * Checks what a failing KEP_ASSERT throws, and that a true condition throws nothing.
 */
#include "KEP_Types.h"

#include <gtest/gtest.h>

TEST(Assertion, CarriesModuleAndLineWithFixedText) {
    // The offset must equal the distance down to the KEP_ASSERT line.
    const int line = __LINE__ + 2;
    try {
        KEP_ASSERT(1 + 1 == 3, "Source\\KEP_Types");
        FAIL() << "no exception";
    } catch (const EKEPAssertion& e) {
        EXPECT_STREQ(e.what(), "Assertion fehlges");
        EXPECT_EQ(e.Module(), "Source\\KEP_Types");
        EXPECT_EQ(e.Line(), line);
    }
    EXPECT_NO_THROW(KEP_ASSERT(true, "x"));
}
