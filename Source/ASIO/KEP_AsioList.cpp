/*
 * Builds a driver list from registry entries and serves it by position or name. UpdateList empties
 * the list, resolves each subkey's class identifier to a server file through GetDriverFileName,
 * and appends only entries that yield one. Items and IndexOfName read what the last scan left.
 */
#include "KEP_AsioList.h"

#include "KEP_PlatformPaths.h"
#include "KEP_PlatformRegistry.h"
#include "KEP_Types.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string Text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes above 127 give where char is signed.
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return Text;
}

} // namespace

TKEPAsioDriverList::~TKEPAsioDriverList() { ClearList(); }

void TKEPAsioDriverList::ClearList() {
    while (!FDescs.empty()) FDescs.pop_back();
    FDriverNames.clear();
}

// The reference dies with its entry, so don't hold it across ClearList or UpdateList.
const TKEPAsioDriverDesc& TKEPAsioDriverList::Items(int Index) const {
    if (Index < 0 || Index >= Count())
        throw EKEPError("List index out of bounds (" + std::to_string(Index) + ")");
    return *FDescs[static_cast<std::size_t>(Index)];
}

int TKEPAsioDriverList::IndexOfName(const std::string& Name) const {
    const std::string Wanted = Lower(Name);
    for (std::size_t i = 0; i < FDescs.size(); ++i)
        if (Lower(FDescs[i]->Name) == Wanted) return static_cast<int>(i);
    return -1;
}

std::string TKEPAsioDriverList::GetDriverFileName(const std::string& ClassIdText) {
    if (ClassIdText.empty()) return {};
    const auto Registry = KEPRegistry();
    std::string Candidate;
    if (!Registry->ReadString("clsid\\" + Lower(ClassIdText) + "\\InprocServer32", "", Candidate)) return {};
    return KEPResolveServerFile(Candidate);
}

void TKEPAsioDriverList::UpdateList() {
    ClearList();
    const auto Registry = KEPRegistry();
    std::vector<std::string> SubKeys;
    if (!Registry->GetKeyNames("software\\asio", SubKeys)) return;
    for (const auto& SubKey : SubKeys) {
        const std::string Path = "software\\asio\\" + SubKey;
        if (!Registry->KeyExists(Path)) continue;
        std::string ClassText;
        if (!Registry->ReadString(Path, "clsid", ClassText) || ClassText.empty()) continue;
        // Parsed before the file lookup, so malformed text raises even if no server file exists
        // for it.
        const TGUID Guid = StringToGUID(ClassText);
        std::string FileName = GetDriverFileName(ClassText);
        if (FileName.empty()) continue;
        std::string Description;
        if (!Registry->ReadString(Path, "description", Description) || Description.empty())
            Description = SubKey;
        // Both lists grow together to keep indexes parallel; Description is copied because the
        // next line still needs it.
        FDescs.push_back(std::make_unique<TKEPAsioDriverDesc>(Guid, Description, std::move(FileName)));
        FDriverNames.push_back(Description);
    }
}
