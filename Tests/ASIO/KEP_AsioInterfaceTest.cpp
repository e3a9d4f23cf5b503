/*
 * Checks the layer below the host: error texts, 64-bit sample counts split into two 32-bit halves,
 * and the reference-counted wrapper around a driver. The first two tests are plain calls. The
 * third finds the scripted driver through the fixture's in-memory registry, then reads the
 * driver's control block to see which calls arrived and how many instances live.
 */
#include "KEP_AsioHostTestSupport.h"

namespace {

TEST(AsioInterface, ErrorTexts) {
    // The ASIO error codes run from -1000 to -994, so -1001 and -993 sit just outside each end.
    // They and ASE_OK must give an empty text, not a null pointer.
    const std::pair<ASIOError, const char*> Cases[] = {
        {ASE_NotPresent, "Driver not present"},
        {ASE_HWMalfunction, "Hardware malfunctioning"},
        {ASE_InvalidParameter, "Input parameter invalid"},
        {ASE_InvalidMode, "Hardware is in a bad mode or used in a bad mode"},
        {ASE_SPNotAdvancing, "Hardware is not running when sample position is inquired"},
        {ASE_NoClock, "Sample clock or rate cannot be determined or is not present"},
        {ASE_NoMemory, "Not enough memory for completing the request"},
        {ASE_OK, ""},
        {-1001, ""},
        {-993, ""},
    };
    for (const auto& [Code, Text] : Cases) EXPECT_STREQ(AsioErrorText(Code), Text) << Code;
}

TEST(AsioInterface, SamplesSplitIntoHalves) {
    for (int64_t V : {int64_t{0}, int64_t{1}, int64_t{0x1234567890LL}, int64_t{-1}, INT64_MAX}) {
        const ASIOSamples S = Int64ToASIOSamples(V);
        EXPECT_EQ(ASIOSamplesToInt64(S), V);
    }
    // 0x100000002 is 2^32 + 2, hence hi 1 and lo 2. The round trip above would still pass with the
    // halves swapped.
    EXPECT_EQ(Int64ToASIOSamples(0x100000002LL).hi, 1u);
    EXPECT_EQ(Int64ToASIOSamples(0x100000002LL).lo, 2u);
}

TEST_F(ScriptedHostTest, WrapperForwardsAndCountsReferences) {
    IStdCallAsio* Driver = nullptr;
    ASSERT_TRUE(CreateStdCallAsio(CLSID_KEPScripted, Driver));
    EXPECT_EQ(Control->Instances, 1);
    EXPECT_EQ(Driver->AddRef(), 2u);
    void* Again = nullptr;
    EXPECT_EQ(Driver->QueryInterface(IID_IStdCallAsio, &Again), KEP_S_OK);
    EXPECT_EQ(Again, Driver);
    EXPECT_EQ(Driver->QueryInterface(CLSID_KEPScripted, &Again), KEP_E_NOINTERFACE);
    EXPECT_EQ(Again, nullptr);
    int32_t In = 0, Out = 0;
    EXPECT_EQ(Driver->getChannels(&In, &Out), ASE_OK);
    EXPECT_EQ(In, 2);
    EXPECT_EQ(Driver->canSampleRate(12345.0), ASE_NoClock);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"getChannels", "canSampleRate(12345)"}));
    EXPECT_EQ(Driver->Release(), 2u);
    EXPECT_EQ(Driver->Release(), 1u);
    EXPECT_EQ(Control->Instances, 1);
    EXPECT_EQ(Driver->Release(), 0u);
    EXPECT_EQ(Control->Instances, 0) << "the last release releases the driver";
    // A class that is not registered gives no driver and no error.
    TGUID Unknown = CLSID_KEPScripted;
    // One changed byte makes an id the registry does not hold.
    Unknown.D4[7] = 0x7E;
    EXPECT_FALSE(CreateStdCallAsio(Unknown, Driver));
    EXPECT_EQ(Driver, nullptr);
}

} // namespace
