// Shared set-up of the host tests: the scripted driver module, loaded once, and a registry that
// lists it (twice, under two names, plus a class that refuses its own interface id).
#pragma once

#include "KEP_AsioHost.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_PlatformSystem.h"
#include "KEP_ScriptedDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline TScriptedControl* ScriptedControl() {
    // The module stays loaded for the whole test run, so its control block outlives every host.
    static void* Handle = OpenLibrary(KEP_SCRIPTED_DRIVER_PATH);
    if (!Handle) return nullptr;
    auto* Get = reinterpret_cast<TScriptedControl* (*)()>(LibrarySymbol(Handle, "KEPScriptedControl"));
    return Get ? Get() : nullptr;
}

class ScriptedHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        Control = ScriptedControl();
        ASSERT_NE(Control, nullptr) << "scripted driver module not loadable: " << KEP_SCRIPTED_DRIVER_PATH;
        Control->Reset();
        auto Registry = std::make_shared<TKEPMemoryRegistry>();
        const std::string Id = GUIDToString(CLSID_KEPScripted);
        const std::string Refusing = GUIDToString(CLSID_KEPScriptedRefusing);
        Registry->WriteString("software\\asio\\Scripted", "clsid", Id);
        Registry->WriteString("software\\asio\\Scripted", "description", "Scripted List Name");
        Registry->WriteString("software\\asio\\Scripted Again", "clsid", Id);
        Registry->WriteString("software\\asio\\Refusing", "clsid", Refusing);
        Registry->WriteString("clsid\\" + Id + "\\InprocServer32", "", KEP_SCRIPTED_DRIVER_PATH);
        Registry->WriteString("clsid\\" + Refusing + "\\InprocServer32", "", KEP_SCRIPTED_DRIVER_PATH);
        KEPSetRegistry(Registry);
    }
    void TearDown() override { KEPSetRegistry(nullptr); }

    std::vector<std::string> Calls() { return Control->TakeCalls(); }

    // The bytes of one driver half of buffer-info entry Entry (inputs first), guard included.
    std::vector<unsigned char>& Half(std::size_t Entry, int Index) {
        return Control->Halves[Entry * 2 + static_cast<std::size_t>(Index)];
    }

    // One buffer switch as the driver's thread would run it, with the driver's own time record.
    void SwitchTimeInfo(int32_t Index, int64_t Position = 4096) {
        ASIOTime Time{};
        Time.timeInfo.samplePosition = Int64ToASIOSamples(Position);
        Time.timeInfo.sampleRate = 48000.0;
        Control->Callbacks.bufferSwitchTimeInfo(&Time, Index, ASIOTrue);
    }

    TScriptedControl* Control = nullptr;
};

// Exposes the protected operations for direct calls.
class TProbeHost : public TCustomAsioHost {
public:
    ~TProbeHost() override { ShutDown(); }
    using TCustomAsioHost::CreateBuffers;
    using TCustomAsioHost::DetermineBufferSize;
    using TCustomAsioHost::OpenDriver;
};
