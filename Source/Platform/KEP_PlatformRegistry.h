// A read-only tree of keys with text values: the stand-in for the system registry that lists
// the installed audio drivers and their in-process servers.
//
// Key paths are components separated by '\' ("software\asio\KEP Null",
// "clsid\{...}\InprocServer32"); empty components are ignored, names compare without regard to
// letter case, subkeys enumerate in the order they were first added. A value name of "" is the
// key's default value.
//
// The program's registry is read from text files in an INI-like form:
//
//   ; comment (also '#')
//   [software\asio\KEP Null]
//   clsid={8D1C7F5E-3B0A-4C9E-9F21-6A4E0B7D2C11}
//   description=KEP Null
//   [clsid\{8d1c7f5e-3b0a-4c9e-9f21-6a4e0b7d2c11}\InprocServer32]
//   @=/usr/lib/tonvik/asio-drivers/kep_asio_null.so
//
// Blanks around names and values are dropped; a value in double quotes keeps its blanks. A
// later file adds keys and replaces values of an earlier one. Lines that do not parse are
// skipped (and reported to the loader's caller); a file that cannot be read or exceeds
// RegistryFileLimit bytes contributes nothing. Loading never throws.
//
// Files of the program's registry, in this order: "asio-drivers.reg" in the installation's data
// folder, the one beside the driver modules of the build tree (only for executables inside that
// build tree), and the one in the user's configuration folder.
//
// On Windows the program's registry is the system registry itself (TKEPSystemRegistry), and no
// files are read.
//
// Thread: reading is safe from any thread once the registry is built; KEPSetRegistry is for
// set-up (tests) before other threads read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::size_t RegistryFileLimit = 4 * 1024 * 1024;

class IKEPRegistry {
public:
    virtual ~IKEPRegistry() = default;
    virtual bool KeyExists(const std::string& Path) const = 0;
    // The names of the key's direct subkeys in enumeration order; false when the key is missing.
    virtual bool GetKeyNames(const std::string& Path, std::vector<std::string>& Names) const = 0;
    // The value Name ("" = default value) of the key; false when the key or the value is missing.
    virtual bool ReadString(const std::string& Path, const std::string& Name, std::string& Value) const = 0;
};

// An in-memory registry; tests fill it directly, the file registry parses into it.
class TKEPMemoryRegistry : public IKEPRegistry {
public:
    TKEPMemoryRegistry();
    ~TKEPMemoryRegistry() override;
    TKEPMemoryRegistry(const TKEPMemoryRegistry&) = delete;
    TKEPMemoryRegistry& operator=(const TKEPMemoryRegistry&) = delete;

    bool KeyExists(const std::string& Path) const override;
    bool GetKeyNames(const std::string& Path, std::vector<std::string>& Names) const override;
    bool ReadString(const std::string& Path, const std::string& Name, std::string& Value) const override;

    // Creates the key and every missing key above it.
    void AddKey(const std::string& Path);
    // Creates the key as AddKey does and sets the value.
    void WriteString(const std::string& Path, const std::string& Name, const std::string& Value);

    // Parses text in the file form above into this registry. Returns the number of lines that
    // were skipped as malformed; Problems (optional) receives one message per such line.
    int LoadFromText(const std::string& Text, std::vector<std::string>* Problems = nullptr);
    // Reads and parses a file; false when it cannot be read or is too large (nothing changes).
    bool LoadFromFile(const std::string& FileName, std::vector<std::string>* Problems = nullptr);

private:
    struct TKey;
    std::unique_ptr<TKey> FRoot;
    const TKey* FindKey(const std::string& Path) const;
};

#ifdef _WIN32
// The system registry, read-only, seen as the one tree of the file form: a path whose first
// component is "clsid" is read under HKEY_CLASSES_ROOT, every other path under
// HKEY_LOCAL_MACHINE ("software\asio\KEP Null" is HKLM\SOFTWARE\ASIO\KEP Null). The two never
// clash: HKEY_LOCAL_MACHINE has no key of that name at its root. Names are UTF-8 here and UTF-16
// at the system's calls. Text values (REG_SZ, REG_EXPAND_SZ with its variables expanded) are
// read; a value of another type, or longer than RegistryValueLimit characters, reads as missing.
// The root keys themselves ("" and "clsid") are not listed by GetKeyNames.
class TKEPSystemRegistry : public IKEPRegistry {
public:
    static constexpr std::size_t RegistryValueLimit = 32767;

    bool KeyExists(const std::string& Path) const override;
    bool GetKeyNames(const std::string& Path, std::vector<std::string>& Names) const override;
    bool ReadString(const std::string& Path, const std::string& Name, std::string& Value) const override;
};
#endif

// The files the program's registry is read from, in reading order (whether they exist or not);
// empty on Windows.
std::vector<std::string> KEPRegistryFileNames();

// The registry every driver lookup uses: the program's file registry, read on first use (the
// system registry on Windows), or the one set with KEPSetRegistry.
std::shared_ptr<const IKEPRegistry> KEPRegistry();
// Replaces the registry (nullptr: back to the program's own registry, read afresh).
void KEPSetRegistry(std::shared_ptr<const IKEPRegistry> Registry);
// True while a registry set with KEPSetRegistry is in use (not the program's own one).
bool KEPRegistryIsOverridden();
