/*
 * Checks the COM-like loading of driver libraries: GUID texts, finding the file registered for a
 * class, and making an object from it. The fixture registers the real null driver in a registry
 * held in memory and installs that registry for the whole process. Creating an object gives the
 * object and a separate reference to its library. A caller must release the object first and the
 * library reference second, because the object's code lives in the library.
 */
#include "KEP_PlatformModule.h"
#include "KEP_PlatformPaths.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_TestFolder.h"
#include "KEP_Types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// The null driver module's file name on this system ("libkep_asio_null.so", "...dll").
const std::string NullFile = KEP_NULL_DRIVER_FILE_NAME;

const TGUID NullClass{0x4B45504E, 0x554C, 0x4C00, {0x8A, 0x5D, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1}};

TEST(PlatformModule, GuidTextRoundTrip) {
    // Hex digits are read in either case, but the text made from a GUID is upper case.
    const TGUID G = StringToGUID("{4b45504e-554C-4c00-8A5D-0000000000a1}");
    EXPECT_EQ(G, NullClass);
    EXPECT_EQ(GUIDToString(G), "{4B45504E-554C-4C00-8A5D-0000000000A1}");
    EXPECT_EQ(StringToGUID(GUIDToString(G)), G);
    TGUID Other = G;
    // This byte is 0 in G, so the comparison must look into D4 and not stop at the leading fields.
    Other.D4[3] = 1;
    EXPECT_FALSE(Other == G);
    EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(PlatformModule, MalformedGuidTextsRaiseTheConversionError) {
    // In order: nothing, no digits, no braces, no closing brace, text after the end, a wrong
    // separator, a dash one place late, a letter that is no hex digit, a leading blank, and a
    // blank in place of the last digit.
    const char* const Bad[] = {"",
                               "{}",
                               "4B45504E-554C-4C00-8A5D-0000000000A1",
                               "{4B45504E-554C-4C00-8A5D-0000000000A1",
                               "{4B45504E-554C-4C00-8A5D-0000000000A1}x",
                               "{4B45504E_554C-4C00-8A5D-0000000000A1}",
                               "{4B45504E-554C-4C00-8A5D0-000000000A1}",
                               "{4B45504G-554C-4C00-8A5D-0000000000A1}",
                               " {4B45504E-554C-4C00-8A5D-0000000000A1}",
                               "{4B45504E-554C-4C00-8A5D-0000000000A }"};
    for (const char* Text : Bad) {
        // EXPECT_THROW would check the type alone; catching the error here lets the test compare
        // its message too.
        try {
            StringToGUID(Text);
            ADD_FAILURE() << Text;
        } catch (const EKEPError& E) {
            EXPECT_EQ(std::string(E.what()), std::string("'") + Text + "' is not a valid GUID value");
        }
    }
}

// Loads the null driver module of the build tree through a registry of the test's own.
class InProcLoading : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, so it has to work with
    // members that were never set.
    void SetUp() override {
        const std::string Folder = BuildDriverFolder();
        ASSERT_FALSE(Folder.empty()) << "tests run inside the build tree";
        ModulePath = Folder + "/" + NullFile;
        ASSERT_TRUE(FileExists(ModulePath)) << ModulePath << " missing; build kep_asio_null";
        Registry = std::make_shared<TKEPMemoryRegistry>();
        Register(ModulePath);
        KEPSetRegistry(Registry);
        TempFolder = std::make_unique<TTestFolder>("kep_module");
        Root = TempFolder->FsPath();
        ASSERT_FALSE(Root.empty());
    }
    void TearDown() override {
        // The registry and the driver folders are process-wide settings and would otherwise carry
        // over into later tests.
        KEPSetRegistry(nullptr);
        KEPSetDriverFolders("", "");
        TempFolder.reset();
    }
    void Register(const std::string& Path) {
        // The key is in lower case although GUIDToString gives upper case, so the lookup must
        // ignore case. The empty value name is the key's default value. A later call replaces the
        // path in the installed registry too, because the pointer is shared.
        Registry->WriteString("clsid\\{4b45504e-554c-4c00-8a5d-0000000000a1}\\InprocServer32", "", Path);
    }

    std::string ModulePath;
    std::shared_ptr<TKEPMemoryRegistry> Registry;
    std::unique_ptr<TTestFolder> TempFolder;
    fs::path Root;
};

TEST_F(InProcLoading, ObjectKeepsItsLibraryLoadedUntilReleased) {
    // The checks below mean something only if no earlier test left the library loaded.
    ASSERT_FALSE(KEPIsLibraryLoaded(ModulePath));
    void* Object = nullptr;
    TKEPModuleRef Module;
    ASSERT_EQ(KEPCreateInProcInstance(NullClass, NullClass, &Object, Module), KEP_S_OK);
    ASSERT_NE(Object, nullptr);
    ASSERT_TRUE(Module);
    EXPECT_TRUE(KEPIsLibraryLoaded(ModulePath));
    auto* Unknown = static_cast<IKEPUnknown*>(Object);
    // A new object starts with one reference, so the count goes from 1 to 2 and back to 1.
    EXPECT_EQ(Unknown->AddRef(), 2u);
    EXPECT_EQ(Unknown->Release(), 1u);
    // A second object from the same library shares it; the library stays until both are gone.
    void* Second = nullptr;
    TKEPModuleRef SecondModule;
    ASSERT_EQ(KEPCreateInProcInstance(NullClass, NullClass, &Second, SecondModule), KEP_S_OK);
    // The first object goes before its module reference. The library must then stay, because
    // SecondModule still holds it for the second object.
    EXPECT_EQ(Unknown->Release(), 0u);
    Module.reset();
    EXPECT_TRUE(KEPIsLibraryLoaded(ModulePath));
    EXPECT_EQ(static_cast<IKEPUnknown*>(Second)->Release(), 0u);
    SecondModule.reset();
    EXPECT_FALSE(KEPIsLibraryLoaded(ModulePath)) << "unloaded after the last object's release";
}

TEST_F(InProcLoading, RefusalsGiveNothingAndUnload) {
    // Starts as a non-null value, so the null check below shows that a refusal clears the output.
    void* Object = reinterpret_cast<void*>(1);
    TKEPModuleRef Module;
    EXPECT_EQ(KEPCreateInProcInstance(NullClass, TGUID{}, &Object, Module), KEP_E_NOINTERFACE)
        << "a driver answers only for its own class id as interface";
    EXPECT_EQ(Object, nullptr);
    EXPECT_FALSE(Module);
    EXPECT_FALSE(KEPIsLibraryLoaded(ModulePath));
    TGUID Unregistered = NullClass;
    // With another D1 no key matches. The same id serves as class and interface, so the answer
    // can't come from a mismatch between the two.
    Unregistered.D1 = 1;
    EXPECT_EQ(KEPCreateInProcInstance(Unregistered, Unregistered, &Object, Module), KEP_REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Object, nullptr);
    // Registered, but the file is no loadable library.
    const auto Junk = Root / "junk.so";
    std::ofstream(Junk) << "not an ELF file";
    Register(Junk.string());
    EXPECT_EQ(KEPCreateInProcInstance(NullClass, NullClass, &Object, Module), KEP_E_FAIL);
    EXPECT_EQ(Object, nullptr);
    EXPECT_FALSE(Module);
    // Without a place for the object the call must fail instead of writing through the null
    // pointer.
    EXPECT_EQ(KEPCreateInProcInstance(NullClass, NullClass, nullptr, Module), KEP_E_FAIL);
}

TEST_F(InProcLoading, ServerIsFoundInTheSystemThenTheExecutableFolder) {
    fs::create_directories(Root / "system");
    fs::create_directories(Root / "windows");
    KEPSetDriverFolders((Root / "system").string(), (Root / "windows").string());
    // The registered folder does not exist, so just the file name is of use. Both driver folders
    // are still empty, and nothing is found.
    Register("/no/such/folder/" + NullFile);
    EXPECT_EQ(KEPFindInProcServer(NullClass), "");
    // Filling the second folder first shows that it serves as the fallback; the copy added to the
    // first folder afterwards must win over it.
    fs::copy_file(ModulePath, Root / "windows" / NullFile);
    EXPECT_EQ(KEPFindInProcServer(NullClass), (Root / "windows" / NullFile).string());
    fs::copy_file(ModulePath, Root / "system" / NullFile);
    EXPECT_EQ(KEPFindInProcServer(NullClass), (Root / "system" / NullFile).string());
    Register(NullFile); // a bare name never reaches the loader's own search
    EXPECT_EQ(KEPFindInProcServer(NullClass), (Root / "system" / NullFile).string());
    void* Object = nullptr;
    TKEPModuleRef Module;
    ASSERT_EQ(KEPCreateInProcInstance(NullClass, NullClass, &Object, Module), KEP_S_OK);
    static_cast<IKEPUnknown*>(Object)->Release();
    Module.reset();
    // Asks for the copy's path, since that file was loaded here and not the one in the build tree.
    EXPECT_FALSE(KEPIsLibraryLoaded((Root / "system" / NullFile).string()));
}

} // namespace
