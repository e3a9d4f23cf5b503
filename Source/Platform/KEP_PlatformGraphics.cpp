/*
 * Turns colour values into plain RGB or Qt colours and implements the font's setters. A system
 * colour is looked up in the palette on each call, so the result follows a changed palette. The
 * setters store the new value first and call Changed only when something differed.
 */
#include "KEP_PlatformGraphics.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace {

QPalette ApplicationPalette() {
    if (QGuiApplication::instance() != nullptr) return QGuiApplication::palette();
    return QPalette(QColor(239, 239, 239));
}

QColor SystemColor(unsigned Index) {
    const QPalette Palette = ApplicationPalette();
    switch (Index) {
    case 5:
        return Palette.color(QPalette::Active, QPalette::Base);
    case 8:
        return Palette.color(QPalette::Active, QPalette::Text);
    case 13:
        return Palette.color(QPalette::Active, QPalette::Highlight);
    case 14:
        return Palette.color(QPalette::Active, QPalette::HighlightedText);
    case 15:
        return Palette.color(QPalette::Active, QPalette::Button);
    case 16:
        return Palette.color(QPalette::Active, QPalette::Dark);
    case 18:
        return Palette.color(QPalette::Active, QPalette::ButtonText);
    case 20:
        return Palette.color(QPalette::Active, QPalette::Light);
    default:
        return Palette.color(QPalette::Active, QPalette::Window);
    }
}

} // namespace

// For example, clBtnFace is 0x8000000F: its top byte is set, so the low byte 15 selects the
// palette's Button colour.
TColor ColorToRGB(TColor Color) {
    if (!IsSystemColor(Color)) return Color & 0x00FFFFFFu;
    const QColor C = SystemColor(Color & 0xFFu);
    return ColorFromRGB(C.red(), C.green(), C.blue());
}

QColor ColorToQColor(TColor Color) {
    const TColor Rgb = ColorToRGB(Color);
    return QColor(RedOf(Rgb), GreenOf(Rgb), BlueOf(Rgb));
}

void TKEPFont::SetName(const std::string& Value) {
    if (Value == FName) return;
    FName = Value;
    Changed();
}

void TKEPFont::SetSize(int Value) {
    if (Value == FSize) return;
    FSize = Value;
    Changed();
}

void TKEPFont::SetColor(TColor Value) {
    if (Value == FColor) return;
    FColor = Value;
    Changed();
}

void TKEPFont::SetStyle(TFontStyles Value) {
    if (Value == FStyle) return;
    FStyle = Value;
    Changed();
}

void TKEPFont::Assign(const TKEPFont& Other) {
    // All four values are stored before the single Changed call, so an OnChange handler never sees
    // a half-copied font.
    if (this == &Other || SameValues(Other)) return;
    FName = Other.FName;
    FSize = Other.FSize;
    FColor = Other.FColor;
    FStyle = Other.FStyle;
    Changed();
}
