// The system registry as the driver lookup reads it: keys and values written with the system's
// own calls under a key of the test's own, read back through TKEPSystemRegistry.
#include "KEP_PlatformRegistry.h"
#include "KEP_WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Raw bytes of a value as the system stores them.
struct TValueCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* Row;
    const wchar_t* Name; // nullptr: the key's default value
    DWORD Type;
    std::vector<BYTE> Bytes;
    // The expected result of ReadString. If false, the caller's string must stay as it was and
    // Expected is not looked at.
    bool Found;
    std::string Expected; // UTF-8
};

// Copies size() characters rather than stopping at a zero, so embedded terminators survive. L"abc"
// gives 8 bytes, or 6 without the terminator; reading one past size() is allowed because c_str()
// ends with one.
std::vector<BYTE> Wide(const std::wstring& Text, bool Terminated = true) {
    const auto* P = reinterpret_cast<const BYTE*>(Text.c_str());
    return std::vector<BYTE>(P, P + (Text.size() + (Terminated ? 1 : 0)) * sizeof(wchar_t));
}

// Besides plain text, the rows cover data that the system stores without checking: no bytes, no
// terminator, or half a character at the end. In OddByteCount the three bytes hold one whole
// wchar_t, 'a', and a lone byte that must be dropped. The embedded-zero rows give the length
// explicitly, since a wstring made from the bare literal would end at the first zero.
std::vector<TValueCase> ValueCases() {
    return {
        {"Text", L"clsid", REG_SZ, Wide(L"{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}"), true,
         "{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}"},
        {"DefaultValue", nullptr, REG_SZ, Wide(L"C:\\drivers\\x.dll"), true, "C:\\drivers\\x.dll"},
        {"EmptyText", L"empty", REG_SZ, Wide(L""), true, ""},
        {"NoBytesAtAll", L"nothing", REG_SZ, {}, true, ""},
        {"WithoutTerminator", L"open", REG_SZ, Wide(L"abc", false), true, "abc"},
        {"OddByteCount", L"odd", REG_SZ, {'a', 0, 'b'}, true, "a"},
        {"EndsAtFirstTerminator", L"embedded", REG_SZ, Wide(std::wstring(L"ab\0cd", 5)), true, "ab"},
        {"NonAsciiText", L"description", REG_SZ, Wide(L"Gr\u00FC\u00DFe \u266A"), true,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x99\xAA"},
        {"NonAsciiName", L"n\u00E4me", REG_SZ, Wide(L"v"), true, "v"},
        {"ExpandsVariables", L"expand", REG_EXPAND_SZ, Wide(L"%KEP_REGISTRY_TEST%\\d.dll"), true,
         "C:\\kep\\d.dll"},
        {"NumberIsNoText", L"number", REG_DWORD, {1, 0, 0, 0}, false, ""},
        {"BinaryIsNoText", L"binary", REG_BINARY, {'t', 0, 'x', 0, 0, 0}, false, ""},
        {"ListIsNoText", L"list", REG_MULTI_SZ, Wide(std::wstring(L"a\0b\0", 4)), false, ""},
    };
}

class WindowsSystemRegistry : public ::testing::TestWithParam<TValueCase> {
protected:
    void SetUp() override {
        // Has to be in the environment before the ExpandsVariables row is read, which turns
        // %KEP_REGISTRY_TEST%\d.dll into C:\kep\d.dll.
        SetEnvironmentVariableW(L"KEP_REGISTRY_TEST", L"C:\\kep");
        // The process id keeps test programs that run at the same time out of each other's keys.
        Key = L"SOFTWARE\\KEPRegistryTest-" + std::to_wstring(GetCurrentProcessId());
        // Drops the 9 characters of "SOFTWARE\" and puts the lower-case root in front, giving for
        // example "software\KEPRegistryTest-123".
        Path = "software\\" + KEPNarrow(Key.substr(9));
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &Handle, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // Handle is still null if creating the key failed. The tree is deleted with all values and
        // subkeys, so each test starts with an empty key.
        if (Handle) RegCloseKey(Handle);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Key.c_str());
    }

    std::wstring Key;
    std::string Path;
    HKEY Handle = nullptr;
    TKEPSystemRegistry Registry;
};

TEST_P(WindowsSystemRegistry, ReadsTextValuesOnly) {
    const TValueCase& C = GetParam();
    ASSERT_EQ(RegSetValueExW(Handle, C.Name, 0, C.Type, C.Bytes.data(), static_cast<DWORD>(C.Bytes.size())),
              ERROR_SUCCESS);
    // The system calls name the default value with nullptr, ReadString with an empty string.
    const std::string Name = C.Name ? KEPNarrow(C.Name) : std::string();
    // A marker that no row expects, so a write on failure would show.
    std::string Value = "unchanged";
    EXPECT_EQ(Registry.ReadString(Path, Name, Value), C.Found);
    EXPECT_EQ(Value, C.Found ? C.Expected : "unchanged");
    // Names compare without regard to letter case, and empty path components are ignored.
    std::string Upper = Path;
    // The inner cast is needed because toupper is undefined for negative char values, which bytes
    // above 0x7F can be.
    for (char& Ch : Upper) Ch = static_cast<char>(std::toupper(static_cast<unsigned char>(Ch)));
    Value = "unchanged";
    EXPECT_EQ(Registry.ReadString("\\" + Upper + "\\\\", Name, Value), C.Found);
    EXPECT_EQ(Value, C.Found ? C.Expected : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Values, WindowsSystemRegistry, ::testing::ValuesIn(ValueCases()),
                         [](const auto& Info) { return std::string(Info.param.Row); });

using WindowsSystemRegistryKeys = WindowsSystemRegistry;

// The alias gives these tests a suite name apart from the parameterised one. They have no
// parameter, so GetParam must not be called here.
TEST_F(WindowsSystemRegistryKeys, ListsSubkeysAndTellsMissingOnes) {
    for (const wchar_t* Sub : {L"KEP Null", L"KEP Recorder", L"Caf\u00E9"}) {
        HKEY SubKey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(Handle, Sub, 0, nullptr, 0, KEY_WRITE, nullptr, &SubKey, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(SubKey);
    }
    std::vector<std::string> Names;
    ASSERT_TRUE(Registry.GetKeyNames(Path, Names));
    // Sorted because the order in which the subkeys are listed is not part of what is tested.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"Caf\xC3\xA9", "KEP Null", "KEP Recorder"}));
    EXPECT_TRUE(Registry.KeyExists(Path + "\\kep null"));
    EXPECT_TRUE(Registry.KeyExists(Path + "\\caf\xC3\xA9"));

    // A failed listing must empty the vector, whereas a failed ReadString leaves its string alone.
    Names = {"stale"};
    EXPECT_FALSE(Registry.GetKeyNames(Path + "\\missing", Names));
    EXPECT_TRUE(Names.empty());
    std::string Value = "unchanged";
    EXPECT_FALSE(Registry.ReadString(Path + "\\missing", "clsid", Value));
    EXPECT_FALSE(Registry.ReadString(Path, "missing", Value));
    EXPECT_EQ(Value, "unchanged");
    // Text that is not UTF-8 names no key, and the roots are not part of the tree.
    EXPECT_FALSE(Registry.KeyExists(Path + "\\Caf\xE9"));
    EXPECT_FALSE(Registry.KeyExists(""));
    EXPECT_FALSE(Registry.GetKeyNames("\\", Names));
}

TEST_F(WindowsSystemRegistryKeys, ClassPathsAreReadUnderTheClassesRoot) {
    // 10 + id % 89 lies between 10 and 98, so it always has two digits and the last group keeps
    // its twelve. Process 1234 gives 87 and "0000000087EE".
    const std::wstring Class =
        L"{4B45504E-554C-4C00-8A5D-00000000" + std::to_wstring(10 + GetCurrentProcessId() % 89) + L"EE}";
    const std::wstring ClassKey = L"CLSID\\" + Class;
    HKEY Server = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (ClassKey + L"\\InprocServer32").c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &Server, nullptr),
              ERROR_SUCCESS);
    const std::vector<BYTE> File = Wide(L"C:\\windows\\system32\\kep.dll");
    RegSetValueExW(Server, nullptr, 0, REG_SZ, File.data(), static_cast<DWORD>(File.size()));
    RegCloseKey(Server);
    std::string Lower = KEPNarrow(Class);
    for (char& Ch : Lower) Ch = static_cast<char>(std::tolower(static_cast<unsigned char>(Ch)));
    std::string Value;
    EXPECT_TRUE(Registry.ReadString("clsid\\" + Lower + "\\InprocServer32", "", Value));
    EXPECT_EQ(Value, "C:\\windows\\system32\\kep.dll");
    // The same path below the local machine's root is another key.
    EXPECT_FALSE(Registry.KeyExists("software\\clsid\\" + Lower));
    // TearDown removes only the fixture's own key, so this one has to be deleted here. The check
    // after it also shows that the lookup sees the deletion at once.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey.c_str());
    EXPECT_FALSE(Registry.KeyExists("clsid\\" + Lower));
}

TEST(WindowsProgramRegistry, IsTheSystemRegistryUnlessOneIsSet) {
    // Setting nullptr takes away any override an earlier test may have left. The same call at the
    // end keeps the memory registry from reaching later tests.
    KEPSetRegistry(nullptr);
    EXPECT_FALSE(KEPRegistryIsOverridden());
    // The returned interface does not tell which registry it is, so the dynamic type is checked.
    EXPECT_NE(dynamic_cast<const TKEPSystemRegistry*>(KEPRegistry().get()), nullptr);
    EXPECT_TRUE(KEPRegistryFileNames().empty());
    KEPSetRegistry(std::make_shared<TKEPMemoryRegistry>());
    EXPECT_TRUE(KEPRegistryIsOverridden());
    EXPECT_EQ(dynamic_cast<const TKEPSystemRegistry*>(KEPRegistry().get()), nullptr);
    KEPSetRegistry(nullptr);
    EXPECT_FALSE(KEPRegistryIsOverridden());
}

} // namespace
