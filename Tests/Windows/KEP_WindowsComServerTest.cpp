// Our driver modules as COM in-process servers in the system registry: registered by their own
// DllRegisterServer, listed by the host from the driver list's keys, created through their class
// identifiers by COM, played through, and unregistered again.
#include "KEP_AsioHost.h"
#include "KEP_AsioInterface.h"
#include "KEP_AsioList.h"
#include "KEP_PlatformModule.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_WindowsTestSupport.h"

#include <objbase.h>
#include <olectl.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The same identifier as the text {4B45504E-554C-4C00-8A5D-0000000000A1} in the registry keys; the
// two forms must change together.
const TGUID NullClass{0x4B45504E, 0x554C, 0x4C00, {0x8A, 0x5D, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1}};
const TGUID RecorderClass{0x7A3C5E10, 0x4B2D, 0x4F7E, {0x9C, 0x61, 0x2D, 0x8E, 0x5B, 0x1A, 0x0F, 0x02}};

std::string NullModule() { return KEPSystemPath(KEP_NULL_DRIVER_PATH); }
std::string RecorderModule() { return KEPSystemPath(KEP_RECORDER_DRIVER_PATH); }

// TGUID and the system's GUID are separate types, so the value is carried over field by field; the
// last eight bytes keep their order.
GUID SystemGuid(const TGUID& Id) {
    GUID G{};
    G.Data1 = Id.D1;
    G.Data2 = Id.D2;
    G.Data3 = Id.D3;
    std::memcpy(G.Data4, Id.D4, 8);
    return G;
}

// Registration belongs to the machine: every case starts with both drivers registered and
// leaves them so (ctest runs this program alone).
class WindowsComServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops a registry that an earlier test installed, so that KEPRegistry reads the system's,
        // where DllRegisterServer writes.
        KEPSetRegistry(nullptr);
        ASSERT_EQ(KEPCallModuleExport(NullModule(), "DllRegisterServer"), S_OK) << NullModule();
        ASSERT_EQ(KEPCallModuleExport(RecorderModule(), "DllRegisterServer"), S_OK) << RecorderModule();
    }
    // Registers again instead of unregistering, because a test may have removed a driver or
    // installed its own registry. The results are not checked here; the next SetUp asserts them.
    void TearDown() override {
        KEPSetRegistry(nullptr);
        KEPCallModuleExport(NullModule(), "DllRegisterServer");
        KEPCallModuleExport(RecorderModule(), "DllRegisterServer");
    }

    // Gives -1 for a name that is not listed, so check the result before passing it to Items.
    static int IndexOf(const TKEPAsioDriverList& List, const std::string& Name) {
        return List.IndexOfName(Name);
    }
};

TEST_F(WindowsComServer, RegisteredDriversAreListedUnderTheirKeys) {
    std::string Value;
    const auto Registry = KEPRegistry();
    ASSERT_TRUE(Registry->ReadString("software\\asio\\KEP Recorder", "clsid", Value));
    EXPECT_EQ(Value, "{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}");
    ASSERT_TRUE(
        Registry->ReadString("clsid\\{7a3c5e10-4b2d-4f7e-9c61-2d8e5b1a0f02}\\InprocServer32", "", Value));
    // Paths are compared with KEPSamePath rather than as text, since two spellings can mean the
    // same file.
    EXPECT_TRUE(KEPSamePath(Value, RecorderModule())) << Value;
    ASSERT_TRUE(Registry->ReadString("clsid\\{7a3c5e10-4b2d-4f7e-9c61-2d8e5b1a0f02}\\InprocServer32",
                                     "ThreadingModel", Value));
    EXPECT_EQ(Value, "Apartment");

    TKEPAsioDriverList List;
    List.UpdateList();
    const int Null = IndexOf(List, "KEP Null");
    const int Recorder = IndexOf(List, "KEP Recorder");
    ASSERT_GE(Null, 0);
    ASSERT_GE(Recorder, 0);
    EXPECT_EQ(List.Items(Null).Guid, NullClass);
    EXPECT_EQ(List.Items(Recorder).Guid, RecorderClass);
    EXPECT_TRUE(KEPSamePath(List.Items(Null).FileName, NullModule())) << List.Items(Null).FileName;
    EXPECT_TRUE(KEPSamePath(List.Items(Recorder).FileName, RecorderModule()))
        << List.Items(Recorder).FileName;
}

TEST_F(WindowsComServer, UnregisteredDriversLeaveTheListAndCannotBeCreated) {
    ASSERT_EQ(KEPCallModuleExport(RecorderModule(), "DllUnregisterServer"), S_OK);
    // Unregistering what is gone already is no failure.
    EXPECT_EQ(KEPCallModuleExport(RecorderModule(), "DllUnregisterServer"), S_OK);
    TKEPAsioDriverList List;
    List.UpdateList();
    EXPECT_EQ(IndexOf(List, "KEP Recorder"), -1);
    EXPECT_GE(IndexOf(List, "KEP Null"), 0);
    EXPECT_FALSE(KEPRegistry()->KeyExists("clsid\\{7a3c5e10-4b2d-4f7e-9c61-2d8e5b1a0f02}"));
    // Starts as a non-null dummy, so the null check below proves that the failed call cleared the
    // pointer.
    IStdCallAsio* Driver = reinterpret_cast<IStdCallAsio*>(1);
    EXPECT_FALSE(CreateStdCallAsio(RecorderClass, Driver));
    EXPECT_EQ(Driver, nullptr);
}

// The exports a COM client calls, straight from the module.
TEST_F(WindowsComServer, ClassFactoryServesItsOwnClassOnly) {
    const HMODULE Library = LoadLibraryW(KEPWiden(NullModule()).c_str());
    ASSERT_NE(Library, nullptr);
    using TGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    using TCanUnload = HRESULT(STDAPICALLTYPE*)();
    TGetClassObject GetClassObject = nullptr;
    TCanUnload CanUnload = nullptr;
    const FARPROC GetProc = GetProcAddress(Library, "DllGetClassObject");
    const FARPROC CanProc = GetProcAddress(Library, "DllCanUnloadNow");
    ASSERT_TRUE(GetProc && CanProc);
    // The bytes of the pointer are copied because FARPROC and the typed pointers are unrelated
    // function types, and a direct cast between them can draw compiler warnings.
    std::memcpy(&GetClassObject, &GetProc, sizeof GetProc);
    std::memcpy(&CanUnload, &CanProc, sizeof CanProc);

    // The dummy value shows that a refused request sets the result to null, as COM requires.
    void* Object = reinterpret_cast<void*>(1);
    EXPECT_EQ(GetClassObject(SystemGuid(RecorderClass), IID_IClassFactory, &Object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(Object, nullptr);
    IClassFactory* Factory = nullptr;
    ASSERT_EQ(GetClassObject(SystemGuid(NullClass), IID_IClassFactory, reinterpret_cast<void**>(&Factory)),
              S_OK);
    ASSERT_NE(Factory, nullptr);

    // Aggregation is refused before the outer object would ever be called.
    int NotAnObject = 0;
    EXPECT_EQ(
        Factory->CreateInstance(reinterpret_cast<IUnknown*>(&NotAnObject), SystemGuid(NullClass), &Object),
        CLASS_E_NOAGGREGATION);
    // The driver object is not itself a factory, so asking a new one for IClassFactory must fail
    // and leave no object behind.
    EXPECT_EQ(Factory->CreateInstance(nullptr, IID_IClassFactory, &Object), E_NOINTERFACE);
    EXPECT_EQ(Object, nullptr);
    IUnknown* Unknown = nullptr;
    ASSERT_EQ(Factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&Unknown)), S_OK);
    ASSERT_NE(Unknown, nullptr);
    // IUnknown is the driver itself: it answers the driver interface for its class identifier.
    void* AsDriver = nullptr;
    // This adds a second reference to the one from CreateInstance, which is why two Release calls
    // follow. The class identifier doubles as the interface identifier, as is usual for ASIO
    // drivers.
    ASSERT_EQ(Unknown->QueryInterface(SystemGuid(NullClass), &AsDriver), S_OK);
    EXPECT_EQ(AsDriver, Unknown);
    char Name[256] = {};
    static_cast<IStdCallAsio*>(AsDriver)->getDriverName(Name);
    EXPECT_STREQ(Name, "KEP Null");
    // The factory goes first, so that the S_FALSE below can only come from the driver object. Once
    // both of its references are released the module reports S_OK, and only then is it freed.
    Factory->Release();
    EXPECT_EQ(CanUnload(), S_FALSE) << "a driver object lives";
    static_cast<IStdCallAsio*>(AsDriver)->Release();
    Unknown->Release();
    EXPECT_EQ(CanUnload(), S_OK);
    FreeLibrary(Library);
}

// A registry of the caller's own is not the one COM reads: the server found through it is
// loaded and asked directly, and stays loaded exactly as long as the object lives.
TEST_F(WindowsComServer, ServerOfAnOwnRegistryIsLoadedFromItsResolvedPath) {
    // Splits at the last backslash: "C:\drv\null.dll" gives the folder "C:\drv" and, after
    // skipping the backslash, the name "null.dll".
    const std::string Folder = NullModule().substr(0, NullModule().find_last_of('\\'));
    const std::string FileName = NullModule().substr(Folder.size() + 1);
    struct TCase {
        const char* Row;
        std::string Registered;
        std::string SystemDirectory;
        bool Found;
    };
    // Each row pairs a registered path with the system directory to search and the expected
    // outcome. The last row cuts the first three characters off the folder, so "C:\drv" becomes
    // "\drv\null.dll", a path without a drive that must not be accepted as absolute.
    const TCase Cases[] = {
        {"AbsolutePath", NullModule(), "", true},
        {"ForwardSlashes", Folder + "/" + FileName, "", true},
        {"MissingFolderFallsBackToTheSystemDirectory", "C:\\nowhere\\" + FileName, Folder, true},
        {"BareNameOnlyInTheSystemDirectory", FileName, Folder, true},
        {"BareNameNotLookedUpElsewhere", FileName, "C:\\nowhere", false},
        {"RelativeToTheDriveIsNotAbsolute", "\\" + Folder.substr(3) + "\\" + FileName, "C:\\nowhere", false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Row);
        auto Registry = std::make_shared<TKEPMemoryRegistry>();
        Registry->WriteString("clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32", "",
                              C.Registered);
        KEPSetRegistry(Registry);
        // Rows with a system directory get C:\nowhere as the other folder, so a hit cannot come
        // from there.
        KEPSetDriverFolders(C.SystemDirectory, C.SystemDirectory.empty() ? "" : "C:\\nowhere");
        EXPECT_EQ(KEPFindInProcServer(NullClass).empty(), !C.Found);
        void* Object = nullptr;
        TKEPModuleRef Module;
        const int32_t Result = KEPCreateInProcInstance(NullClass, NullClass, &Object, Module);
        // Done before the checks, so a failing ASSERT cannot leave this row's folders in force for
        // later tests.
        KEPSetDriverFolders("", "");
        if (!C.Found) {
            EXPECT_EQ(Result, KEP_REGDB_E_CLASSNOTREG);
            EXPECT_EQ(Object, nullptr);
            continue;
        }
        ASSERT_EQ(Result, KEP_S_OK);
        ASSERT_NE(Object, nullptr);
        EXPECT_TRUE(KEPIsLibraryLoaded(NullModule()));
        // The object must be released before Module, whose reference keeps the library's code
        // loaded; the other way round, Release would run in an unloaded module. The library has to
        // be gone afterwards, so the next row starts from an unloaded state.
        static_cast<IStdCallAsio*>(Object)->Release();
        Module.reset();
        EXPECT_FALSE(KEPIsLibraryLoaded(NullModule()));
    }
}

// What the host plays: a 441 Hz sine of amplitude 0.5 on the left, a sawtooth counting the
// frames on the right, so that a lost or repeated block shows as a break in the count.
float Left(int64_t Frame) {
    // One period is 100 frames, so frame 25 gives the peak of 0.5. The same frame always gives the
    // same float, which lets the recorder test recompute the samples and compare them exactly.
    return static_cast<float>(
        0.5 * std::sin(2.0 * std::numbers::pi * 441.0 * static_cast<double>(Frame) / 44100.0));
}
// Frame 1234 gives 0.234. Losing one block of 512 frames would shift the count by 0.512.
float Right(int64_t Frame) { return static_cast<float>(Frame % 1000) / 1000.0f; }

// Reads little-endian bytes: 44 AC 00 00 gives 0xAC44, which is 44100. The top byte is widened to
// unsigned first, because shifting a value of 128 or more by 24 would not fit a signed int.
uint32_t Get32(const unsigned char* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (uint32_t{P[3]} << 24); }
uint16_t Get16(const unsigned char* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }

class WindowsComSession : public WindowsComServer {
protected:
    void SetUp() override {
        WindowsComServer::SetUp();
        ASSERT_FALSE(Data.Path().empty());
        wchar_t Old[MAX_PATH + 1] = {};
        // A result of 0 is taken as not set. TearDown then passes a null pointer, which deletes
        // the variable instead of leaving an empty one.
        HadLocalAppData = GetEnvironmentVariableW(L"LOCALAPPDATA", Old, MAX_PATH + 1) > 0;
        OldLocalAppData = Old;
        SetEnvironmentVariableW(L"LOCALAPPDATA", Data.Path().c_str());
    }
    void TearDown() override {
        // The host goes while LOCALAPPDATA still points to the temporary folder, so nothing the
        // driver does on closing sees the old value.
        Host.reset();
        SetEnvironmentVariableW(L"LOCALAPPDATA", HadLocalAppData ? OldLocalAppData.c_str() : nullptr);
        WindowsComServer::TearDown();
    }

    void Load(const std::string& Name) {
        Host = std::make_unique<TAsioHost>();
        Host->SetPreventClipping(TPreventClipping::pcDigital);
        // The callback is in place before the driver is chosen. It reads Host itself, so playing
        // must have stopped before Host is reset; Play sees to that.
        Host->SetOnBufferSwitch32(
            [this](TObject*, TKEPArrayOfSingleFixedArray, TKEPArrayOfSingleFixedArray Out) {
                // Produced is the number of the next frame, so blocks join without a gap: with 512
                // frames a block they start at 0, 512, 1024. It is not reset between calls of
                // Play. Relaxed order is enough, as the counter guards no other data.
                const int64_t Start = Produced.load(std::memory_order_relaxed);
                const auto N = static_cast<int64_t>(Host->BufferSize());
                for (int64_t i = 0; i < N; ++i) {
                    Out[0][i] = Left(Start + i);
                    Out[1][i] = Right(Start + i);
                }
                Produced.store(Start + N, std::memory_order_relaxed);
            });
        Host->SetDriverName(Name);
    }
    // Returns the frames handed to the driver so far. The sleep is only roughly timed, so tests
    // compare with this count and not with Seconds times the rate. EXPECT is used because ASSERT
    // needs a function that returns void.
    int64_t Play(double Seconds) {
        Host->SetActive(true);
        EXPECT_TRUE(Host->Active());
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        Host->SetActive(false);
        return Produced.load();
    }

    TKEPTemporaryFolder Data;
    bool HadLocalAppData = false;
    std::wstring OldLocalAppData;
    std::unique_ptr<TAsioHost> Host;
    std::atomic<int64_t> Produced{0};
};

TEST_F(WindowsComSession, RecorderCreatedByItsClassIdRecordsWhatTheHostPlayed) {
    Load("KEP Recorder");
    ASSERT_EQ(Host->DriverName(), "KEP Recorder");
    EXPECT_TRUE(KEPIsLibraryLoaded(RecorderModule())) << "COM loaded the registered server";
    EXPECT_EQ(Host->OutputChannelCount(), 2);
    ASSERT_EQ(Host->BufferSize(), 512u);
    ASSERT_EQ(Host->SampleRate(), 44100.0);
    const int64_t Frames = Play(1.0);
    ASSERT_GT(Frames, 0);
    // Destroying the host releases the driver, so the recording is read only after its writer is
    // gone.
    Host.reset();
    EXPECT_FALSE(KEPIsLibraryLoaded(RecorderModule())) << "COM let the server go with the last object";

    std::vector<fs::path> Files;
    for (const auto& E : fs::directory_iterator(Data.Path() / "Tonvik" / "recordings"))
        if (E.path().extension() == ".wav") Files.push_back(E.path());
    ASSERT_EQ(Files.size(), 1u);
    // rfind with position 0 looks only at the start of the name, so this is a prefix check.
    EXPECT_EQ(Files[0].filename().string().rfind("Recording-", 0), 0u) << Files[0];
    std::ifstream In(Files[0], std::ios::binary);
    const std::vector<unsigned char> B((std::istreambuf_iterator<char>(In)),
                                       std::istreambuf_iterator<char>());
    // RIFF, an 18-byte fmt chunk of 32-bit float stereo, fact, then data.
    ASSERT_GE(B.size(), 58u);
    EXPECT_EQ(std::memcmp(B.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own first 8 bytes: 100 frames make a file of 58 + 800 = 858
    // bytes, and the field holds 850.
    EXPECT_EQ(Get32(B.data() + 4) + 8, B.size());
    EXPECT_EQ(std::memcmp(B.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Get32(B.data() + 16), 18u);
    // The fmt data starts at byte 20 and its 18 bytes end before "fact" at 38. Format 3 is
    // floating point; two channels of 4 bytes make the 8 bytes per frame checked below.
    EXPECT_EQ(Get16(B.data() + 20), 3u);
    EXPECT_EQ(Get16(B.data() + 22), 2u);
    EXPECT_EQ(Get32(B.data() + 24), 44100u);
    EXPECT_EQ(Get32(B.data() + 28), 44100u * 8u);
    EXPECT_EQ(Get16(B.data() + 32), 8u);
    EXPECT_EQ(Get16(B.data() + 34), 32u);
    EXPECT_EQ(std::memcmp(B.data() + 38, "fact", 4), 0);
    EXPECT_EQ(Get32(B.data() + 46), static_cast<uint32_t>(Frames));
    EXPECT_EQ(std::memcmp(B.data() + 50, "data", 4), 0);
    // Both size checks are ASSERTs because the copy below takes Frames * 8 bytes from offset 58
    // and must not run past the end of B.
    ASSERT_EQ(Get32(B.data() + 54), static_cast<uint32_t>(Frames) * 8u)
        << "every block played is in the file";
    ASSERT_EQ(B.size(), 58u + static_cast<std::size_t>(Frames) * 8u);
    std::vector<float> Samples(static_cast<std::size_t>(Frames) * 2);
    // Copied rather than read in place, because offset 58 is not a multiple of 4 and so not
    // aligned for floats.
    std::memcpy(Samples.data(), B.data() + 58, Samples.size() * sizeof(float));
    // Samples alternate left and right, so frame 3 sits at indexes 6 and 7. Counting the
    // differences gives one failure instead of one for each wrong sample.
    int64_t Mismatches = 0;
    for (int64_t f = 0; f < Frames; ++f)
        if (Samples[static_cast<std::size_t>(2 * f)] != Left(f) ||
            Samples[static_cast<std::size_t>(2 * f + 1)] != Right(f))
            ++Mismatches;
    EXPECT_EQ(Mismatches, 0);
}

TEST_F(WindowsComSession, NullDriverCreatedByItsClassIdRunsItsClock) {
    Load("KEP Null");
    ASSERT_EQ(Host->DriverName(), "KEP Null");
    // The callback fills only the first two of these eight channels. This driver leaves no
    // recording to compare, so a positive frame count is the proof that its clock asked for
    // blocks.
    EXPECT_EQ(Host->OutputChannelCount(), 8);
    EXPECT_GT(Play(0.3), 0);
}

} // namespace
