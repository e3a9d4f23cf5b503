// The list of installed ASIO drivers, read from the registry (KEP_PlatformRegistry):
// every subkey of "software\asio" with a "clsid" value whose in-process server file exists is
// listed under its "description" (or the subkey's name), in the registry's enumeration order.
//
// Thread: built and read on the thread that owns the host (the user-interface thread); no lock.
#pragma once

#include "KEP_PlatformModule.h"

#include <memory>
#include <string>
#include <vector>

// One installed driver.
class TKEPAsioDriverDesc {
public:
    TKEPAsioDriverDesc(const TGUID& AGuid, std::string AName, std::string AFileName)
        : Guid(AGuid), Name(std::move(AName)), FileName(std::move(AFileName)) {}

    TGUID Guid;           // class identifier
    std::string Name;     // display name
    std::string FileName; // full path of the in-process server file found on disk
};

class TKEPAsioDriverList {
public:
    TKEPAsioDriverList() = default;
    ~TKEPAsioDriverList();
    TKEPAsioDriverList(const TKEPAsioDriverList&) = delete;
    TKEPAsioDriverList& operator=(const TKEPAsioDriverList&) = delete;

    // ClearList, then scan the registry. A "clsid" text that is not a well-formed GUID raises
    // EKEPError ("'<text>' is not a valid GUID value") and ends the scan; the drivers found
    // before it stay listed.
    void UpdateList();
    // Frees all descriptions (last to first) and empties both lists.
    void ClearList();

    int Count() const { return static_cast<int>(FDescs.size()); }
    // 0 <= Index < Count, otherwise EKEPError "List index out of bounds (<index>)".
    const TKEPAsioDriverDesc& Items(int Index) const;
    // The display names, parallel to Items.
    const std::vector<std::string>& DriverNames() const { return FDriverNames; }

    // Position of the first driver whose Name equals Name ignoring letter case; -1 if none.
    int IndexOfName(const std::string& Name) const;

    // The server file of the class (its text form): the registered InprocServer32 path when a
    // file exists there, else the system directory or the executable's folder with the same
    // file name; empty when the class is not registered or the file exists nowhere. Only an
    // absolute registered path is taken as it is.
    static std::string GetDriverFileName(const std::string& ClassIdText);

private:
    std::vector<std::string> FDriverNames;
    std::vector<std::unique_ptr<TKEPAsioDriverDesc>> FDescs;
};
