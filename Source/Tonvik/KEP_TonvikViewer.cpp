/*
 * Checks a password against the installation's hash, first the remembered one, then one asked for.
 */
#include "KEP_TonvikViewer.h"

#include "KEP_PlatformPassword.h"
#include "KEP_PlatformProfile.h"

bool CheckViewerPassword(const std::string& InstallationSettingsFile, const std::string& SettingsFile,
                         const TAskPassword& Ask) {
    const std::string Hash = TKEPProfile(InstallationSettingsFile).ReadString("Viewer", "Password Hash", "");
    // Without a hash the check ends here, before any prompt.
    if (Hash.empty()) return false;
    const std::string Stored = TKEPProfile(SettingsFile).ReadString("Decrypt", "Password", "");
    // A remembered password that fails falls through to the prompt.
    if (!Stored.empty() && VerifyPassword(Stored, Hash)) return true;
    std::string Entered;
    if (!Ask || !Ask(Entered)) return false;
    return VerifyPassword(Entered, Hash);
}
