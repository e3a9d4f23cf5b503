/*
 * Exercises change notification, assignment between objects and the two processor registries
 * through small probe classes. The object tests attach a ChangeCounter to OnChange and compare its
 * count with the update depth or sample rate after each step. The registry tests share
 * process-wide lists, so their fixture empties both around each test, and they use descriptors
 * whose addresses serve as identity.
 */
#include "KEP_Classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Counts calls of the rate hook and still forwards to the base, so the base's own reaction stays
// in force while the test observes it.
class TProbe : public TDspSampleRatePersistent {
public:
    int RateUpdates = 0;

protected:
    void SampleRateUpdated() override {
        ++RateUpdates;
        TDspSampleRatePersistent::SampleRateUpdated();
    }
};

// A sibling of TProbe: the two share only the sample rate base, which lets a test assign across
// different concrete classes.
class TOtherProbe : public TDspSampleRatePersistent {};
class TPlain : public TObject {};

// Counts OnChange calls and checks the sender.
struct ChangeCounter {
    int Count = 0;
    TObject* LastSender = nullptr;
    // The closure captures this, so the counter must stay alive and in place while an event can
    // still fire. A copied event counts into the same counter.
    TNotifyEvent Handler() {
        return [this](TObject* Sender) {
            ++Count;
            LastSender = Sender;
        };
    }
};

TEST(NotifiablePersistent, NotifiesOnlyOutsideUpdateBrackets) {
    TNotifiablePersistent Object;
    Object.NotifyChanged(); // unassigned event: nothing happens
    ChangeCounter Changes;
    Object.OnChange = Changes.Handler();
    Object.NotifyChanged();
    EXPECT_EQ(Changes.Count, 1);
    EXPECT_EQ(Changes.LastSender, &Object);

    // Brackets nest: a notification at depth 2 and another at depth 1 are both dropped, not
    // queued, so the count stays at 1 until a call is made at depth 0.
    Object.BeginUpdate();
    Object.BeginUpdate();
    EXPECT_EQ(Object.UpdateDepth(), 2);
    Object.NotifyChanged();
    Object.EndUpdate();
    Object.NotifyChanged();
    EXPECT_EQ(Changes.Count, 1);
    Object.EndUpdate(); // closing the bracket does not notify by itself
    EXPECT_EQ(Changes.Count, 1);
    Object.NotifyChanged();
    EXPECT_EQ(Changes.Count, 2);
}

TEST(NotifiablePersistent, UnpairedEndUpdateFailsAnAssertionAndKeepsZero) {
    TNotifiablePersistent Object;
    try {
        Object.EndUpdate();
        // FAIL() returns from the test, so the depth check at the end is reached only by way of
        // the catch block.
        FAIL() << "no assertion";
    } catch (const EKEPAssertion& E) {
        EXPECT_STREQ(E.what(), "Assertion fehlges");
        EXPECT_EQ(E.Module(), "Source\\KEP_Classes");
        EXPECT_EQ(E.Detail(), "Unpaired TThreadPersistent.EndUpdate");
    }
    EXPECT_EQ(Object.UpdateDepth(), 0);
}

TEST(NotifiablePersistent, AssignCopiesDepthAndEvent) {
    TNotifiablePersistent Source, Dest;
    ChangeCounter Changes;
    Source.OnChange = Changes.Handler();
    Source.BeginUpdate();
    // The copied depth of 1 silences Dest until it gets an EndUpdate of its own. The copied
    // handler then reports Dest, because the sender is the object that notifies, not the one the
    // event came from.
    Dest.Assign(Source);
    EXPECT_EQ(Dest.UpdateDepth(), 1);
    Dest.EndUpdate();
    Dest.NotifyChanged();
    EXPECT_EQ(Changes.Count, 1);
    EXPECT_EQ(Changes.LastSender, &Dest);
}

TEST(DspSampleRatePersistent, SampleRateRules) {
    TProbe Probe;
    EXPECT_EQ(Probe.SampleRate(), 44100.0);
    ChangeCounter Changes;
    Probe.OnChange = Changes.Handler();

    // The sign is dropped before the rate is stored: -48000 replaces 44100 as 48000, with one hook
    // call and one notification.
    Probe.SetSampleRate(-48000.0);
    EXPECT_EQ(Probe.SampleRate(), 48000.0);
    EXPECT_EQ(Probe.RateUpdates, 1);
    EXPECT_EQ(Changes.Count, 1);
    // Both values have the magnitude already stored, so neither the hook nor the event runs.
    Probe.SetSampleRate(48000.0);
    Probe.SetSampleRate(-48000.0);
    EXPECT_EQ(Probe.RateUpdates, 1);
    EXPECT_EQ(Changes.Count, 1);

    try {
        // Zero is refused before anything changes: the old rate stays and no notification goes
        // out.
        Probe.SetSampleRate(0.0);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        EXPECT_STREQ(E.what(), "Invalid Samplerate!");
    }
    EXPECT_EQ(Probe.SampleRate(), 48000.0);
    EXPECT_EQ(Changes.Count, 1);
}

TEST(DspSampleRatePersistent, AssignCopiesTheRateWithoutNotification) {
    TProbe Source;
    Source.SetSampleRate(96000.0);
    TOtherProbe Dest;
    ChangeCounter Changes;
    Dest.OnChange = Changes.Handler();
    Dest.Assign(Source);
    EXPECT_EQ(Dest.SampleRate(), 96000.0);
    EXPECT_EQ(Changes.Count, 0);
    EXPECT_FALSE(Dest.OnChange); // the source's (empty) event came along
}

TEST(DspSampleRatePersistent, AssignOntoAnUnrelatedClassIsRefused) {
    // A plain notifiable destination only takes the notifiable part.
    TProbe Source;
    TNotifiablePersistent Dest;
    Source.BeginUpdate();
    Dest.Assign(Source);
    EXPECT_EQ(Dest.UpdateDepth(), 1);

    class TSpy : public TDspPersistent {
    public:
        // Applies AssignTo directly to any TObject, here a TPlain, which has no persistent base to
        // receive anything.
        void AssignOnto(TObject& Target) const { AssignTo(Target); }
    };
    TSpy Spy;
    TPlain Plain;
    try {
        Spy.AssignOnto(Plain);
        FAIL() << "no error";
    } catch (const EKEPError& E) {
        // Only fragments are matched, so the test does not depend on how the local class's name is
        // spelled in the message.
        EXPECT_NE(std::string(E.what()).find("Cannot assign a "), std::string::npos);
        EXPECT_NE(std::string(E.what()).find("TPlain"), std::string::npos);
    }
}

const TDspProcessorClass ProbeClass{"TProbe", &CreateDspProcessor<TProbe>};
const TDspProcessorClass OtherClass{"TOtherProbe", &CreateDspProcessor<TOtherProbe>};
// Equal to ProbeClass in name and factory but at another address, which is enough to register as a
// separate class.
const TDspProcessorClass SameNameOtherIdentity{"TProbe", &CreateDspProcessor<TProbe>};

class RegistryTest : public ::testing::Test {
protected:
    // Entries left by earlier code would shift the expected positions and sizes, so the lists are
    // emptied before the test as well as after it.
    void SetUp() override { ClearProcessorRegistries(); }
    void TearDown() override { ClearProcessorRegistries(); }
};

TEST_F(RegistryTest, RegistersInOrderAndKeepsTheListsApart) {
    // The result is the entry's position counted from 1, which equals the list's size after the
    // call.
    EXPECT_EQ(RegisterProcessorClass1(&ProbeClass), 1);
    EXPECT_EQ(RegisterProcessorClass1(&OtherClass), 2);
    EXPECT_EQ(RegisterProcessorClass1(&SameNameOtherIdentity), 3); // identity, not name
    EXPECT_TRUE(ProcessorRegistry2().empty());
    // The reverse of the order used for the first list, so the checks below show that each list
    // keeps its own order.
    const TDspProcessorClassRef Both[] = {&OtherClass, &ProbeClass};
    RegisterProcessorClasses2(Both);
    ASSERT_EQ(ProcessorRegistry2().size(), 2u);
    EXPECT_EQ(ProcessorRegistry2()[0], &OtherClass);
    EXPECT_EQ(ProcessorRegistry2()[1], &ProbeClass);
    EXPECT_EQ(ProcessorRegistry1()[0], &ProbeClass);

    std::unique_ptr<TDspSampleRatePersistent> Instance = ProcessorRegistry1()[0]->Create();
    // Create returns a base pointer; the cast shows that the factory behind the entry built a
    // TProbe.
    EXPECT_NE(dynamic_cast<TProbe*>(Instance.get()), nullptr);
    EXPECT_EQ(Instance->SampleRate(), 44100.0);

    ClearProcessorRegistries();
    EXPECT_TRUE(ProcessorRegistry1().empty());
    EXPECT_TRUE(ProcessorRegistry2().empty());
}

TEST_F(RegistryTest, DuplicateFailsAnAssertionAndLeavesTheListUnchanged) {
    RegisterProcessorClass1(&ProbeClass);
    RegisterProcessorClass2(&ProbeClass); // the other list is independent
    for (auto Register : {&RegisterProcessorClass1, &RegisterProcessorClass2}) {
        try {
            Register(&ProbeClass);
            FAIL() << "no assertion";
        } catch (const EKEPAssertion& E) {
            EXPECT_STREQ(E.what(), "Assertion fehlges");
            EXPECT_EQ(E.Detail(), "DSP Processor registered twice! (TProbe)");
        }
    }
    EXPECT_EQ(ProcessorRegistry1().size(), 1u);
    EXPECT_EQ(ProcessorRegistry2().size(), 1u);

    // The array form registers up to the duplicate and stops there.
    const TDspProcessorClassRef WithDuplicate[] = {&OtherClass, &ProbeClass, &SameNameOtherIdentity};
    // Starting from one entry, OtherClass is added, ProbeClass then throws and the third is never
    // reached. The size becomes 2: what was added before the failure is not rolled back.
    EXPECT_THROW(RegisterProcessorClasses1(WithDuplicate), EKEPAssertion);
    ASSERT_EQ(ProcessorRegistry1().size(), 2u);
    EXPECT_EQ(ProcessorRegistry1()[1], &OtherClass);

    // A null reference fails the same kind of assertion and adds no entry.
    EXPECT_THROW(RegisterProcessorClass1(nullptr), EKEPAssertion);
    EXPECT_EQ(ProcessorRegistry1().size(), 2u);
}

} // namespace
