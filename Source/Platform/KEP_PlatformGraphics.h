// Basic drawing types shared by the canvas, the bitmaps and the controls: colours in the
// $BBGGRR form, points, rectangles, and the pen, brush and font settings a canvas draws with.
// Everything here is plain data, usable on any thread; resolving a system colour needs a Qt
// application object for its palette (without one the default palette is used).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

class QColor;

// A colour: low byte red, then green, then blue. A set top byte names a system colour whose
// low byte is the system colour index; it is resolved through the application's palette when
// it is given to a pen, brush or font.
using TColor = std::uint32_t;

constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clBlack = 0x000000u;
constexpr TColor clMaroon = 0x000080u;
constexpr TColor clGreen = 0x008000u;
constexpr TColor clNavy = 0x800000u;
constexpr TColor clGray = 0x808080u;
constexpr TColor clSilver = 0xC0C0C0u;
constexpr TColor clRed = 0x0000FFu;
constexpr TColor clLime = 0x00FF00u;
constexpr TColor clBlue = 0xFF0000u;
constexpr TColor clYellow = 0x00FFFFu;
constexpr TColor clWhite = 0xFFFFFFu;
constexpr TColor clWindow = clSystemColor | 5u;
constexpr TColor clWindowText = clSystemColor | 8u;
constexpr TColor clHighlight = clSystemColor | 13u;
constexpr TColor clHighlightText = clSystemColor | 14u;
constexpr TColor clBtnFace = clSystemColor | 15u;
constexpr TColor clBtnShadow = clSystemColor | 16u;
constexpr TColor clBtnText = clSystemColor | 18u;
constexpr TColor clBtnHighlight = clSystemColor | 20u;

constexpr TColor ColorFromRGB(int Red, int Green, int Blue) {
    return static_cast<TColor>((Red & 0xFF) | ((Green & 0xFF) << 8) | ((Blue & 0xFF) << 16));
}
constexpr bool IsSystemColor(TColor Color) { return (Color & 0xFF000000u) != 0; }
constexpr int RedOf(TColor Color) { return static_cast<int>(Color & 0xFFu); }
constexpr int GreenOf(TColor Color) { return static_cast<int>((Color >> 8) & 0xFFu); }
constexpr int BlueOf(TColor Color) { return static_cast<int>((Color >> 16) & 0xFFu); }

// Resolves a system colour through the application palette; other colours pass unchanged
// (their top byte cleared).
TColor ColorToRGB(TColor Color);
// The Qt form of a colour (system colours resolved), opaque.
QColor ColorToQColor(TColor Color);

struct TKEPPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TKEPPoint&, const TKEPPoint&) = default;
};

// A rectangle in the toolkit's form: Right and Bottom are the first column and row outside it.
struct TKEPRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    bool Intersects(const TKEPRect& Other) const {
        return Left < Other.Right && Other.Left < Right && Top < Other.Bottom && Other.Top < Bottom;
    }
    friend bool operator==(const TKEPRect&, const TKEPRect&) = default;
};

inline TKEPRect Rect(int Left, int Top, int Right, int Bottom) { return {Left, Top, Right, Bottom}; }

enum class TPenStyle : std::uint8_t { psSolid, psClear };
enum class TBrushStyle : std::uint8_t { bsSolid, bsClear };
enum class TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
enum class TCopyMode : std::uint8_t { cmSrcCopy };

class TFontStyles {
public:
    constexpr TFontStyles() = default;
    constexpr TFontStyles(std::initializer_list<TFontStyle> Styles) {
        for (TFontStyle s : Styles) Include(s);
    }
    constexpr bool Contains(TFontStyle Style) const { return (FBits & Bit(Style)) != 0; }
    constexpr void Include(TFontStyle Style) { FBits = static_cast<std::uint8_t>(FBits | Bit(Style)); }
    constexpr void Exclude(TFontStyle Style) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(Style)); }
    friend constexpr bool operator==(TFontStyles, TFontStyles) = default;

private:
    static constexpr std::uint8_t Bit(TFontStyle Style) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(Style));
    }
    std::uint8_t FBits = 0;
};

struct TKEPPen {
    TColor Color = clBlack;
    int Width = 1; // pixels; values below 1 draw 1 pixel wide
    TPenStyle Style = TPenStyle::psSolid;
};

struct TKEPBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

// A font by name, character height in pixels (the em height, without internal leading), colour
// and style. "Arial" is drawn with its metric twin, "Tahoma" with the registered Wine font (see
// KEP_PlatformFonts). OnChange fires after every change of a value; copying or assigning a font
// copies the values only, never the receiver's OnChange (an assignment fires it once).
class TKEPFont {
public:
    TKEPFont() = default;
    TKEPFont(std::string Name, int Size, TFontStyles Style = {}, TColor Color = clBlack)
        : FName(std::move(Name)), FSize(Size), FColor(Color), FStyle(Style) {}
    TKEPFont(const TKEPFont& Other)
        : FName(Other.FName), FSize(Other.FSize), FColor(Other.FColor), FStyle(Other.FStyle) {}
    TKEPFont& operator=(const TKEPFont& Other) {
        Assign(Other);
        return *this;
    }
    ~TKEPFont() = default;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);
    // Character height in pixels, at least 1 when drawn.
    int Size() const { return FSize; }
    void SetSize(int Value);
    // The toolkit's signed height: negative values are character heights. Height() = -Size().
    int Height() const { return -FSize; }
    void SetHeight(int Value) { SetSize(Value < 0 ? -Value : Value); }
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);
    // Copies name, size, colour and style; fires OnChange once if anything differed.
    void Assign(const TKEPFont& Other);
    bool SameValues(const TKEPFont& Other) const {
        return FName == Other.FName && FSize == Other.FSize && FColor == Other.FColor &&
               FStyle == Other.FStyle;
    }

    std::function<void()> OnChange;

private:
    void Changed() {
        if (OnChange) OnChange();
    }
    std::string FName = "Tahoma";
    int FSize = 11;
    TColor FColor = clBlack;
    TFontStyles FStyle;
};
