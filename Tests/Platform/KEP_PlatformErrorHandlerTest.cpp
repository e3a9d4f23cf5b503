/*
 * Checks that a callable wrapped by Guarded turns what it throws into a text for the presenter and
 * then returns normally to its caller. The presenter outlives a single call, so each test installs
 * one that collects into a local vector and sets an empty one before that vector is destroyed.
 */
#include "KEP_PlatformErrorHandler.h"
#include "KEP_Types.h"

#include <gtest/gtest.h>
#include <new>
#include <string>
#include <vector>

namespace {

TEST(ErrorHandlerTest, GuardedHandlersReportAndReturn) {
    std::vector<std::string> Seen;
    SetErrorPresenter([&](const std::string& M) { Seen.push_back(M); });
    int After = 0;
    auto Handler = Guarded([&](TObject*) { throw EKEPError("Wrong tag!"); });
    Handler(nullptr);
    After = 1;
    auto Assertion = Guarded([] { KEP_ASSERT(false, "Source\\X\\KEP_Y"); });
    Assertion();
    auto Other = Guarded([](int V) {
        // An int carries no message, so the general text is reported.
        if (V) throw 5;
    });
    Other(1);
    // Throws nothing and adds nothing: four calls, three texts.
    Other(0);
    SetErrorPresenter({});
    ASSERT_EQ(Seen.size(), 3u);
    EXPECT_EQ(Seen[0], "Wrong tag!");
    EXPECT_EQ(Seen[1].rfind("Assertion fehlges (Source\\X\\KEP_Y, line ", 0), 0u) << Seen[1];
    EXPECT_EQ(Seen[2], "Unknown error");
    EXPECT_EQ(After, 1);
}

// The library's own texts of these name types; the user reads what happened instead.
TEST(ErrorHandlerTest, LibraryFailuresAreSaidInWords) {
    std::vector<std::string> Seen;
    SetErrorPresenter([&](const std::string& M) { Seen.push_back(M); });
    Guarded([] { throw std::bad_alloc(); })();
    // This throws std::length_error and the next line std::out_of_range.
    Guarded([] { std::string().reserve(std::string().max_size() + 1); })();
    Guarded([] { (void)std::vector<int>().at(3); })();
    SetErrorPresenter({});
    ASSERT_EQ(Seen.size(), 3u);
    EXPECT_EQ(Seen[2], "Internal error: the operation was stopped");
    EXPECT_EQ(Seen[0], "Not enough memory to complete the operation");
    EXPECT_EQ(Seen[1], "Not enough memory to complete the operation (a size beyond what can be held)");
}

} // namespace
