// Font registration and name mapping for the controls' text.
// "Tahoma" is Wine's free Tahoma (tahoma.ttf, tahomabd.ttf under /usr/share/wine/fonts), which
// fontconfig does not list: RegisterApplicationFonts adds the files to Qt's font database.
// "Arial" is drawn with fontconfig's metric twin, Liberation Sans. A name whose font is missing
// falls back to the default sans-serif font. User-interface thread; needs a QGuiApplication.
#pragma once

#include <string>

// Registers the bundled fonts once per process; later calls do nothing. Returns true when the
// Tahoma family is available afterwards.
bool RegisterApplicationFonts();

// The family Qt should use for a font name of the windows ("Arial" -> "Liberation Sans",
// "Tahoma" -> the registered family or the default sans-serif family, others unchanged).
// Registers the fonts first if that has not happened yet.
std::string ResolveFontFamily(const std::string& Name);
