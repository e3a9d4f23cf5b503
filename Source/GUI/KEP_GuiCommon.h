// Shared ground of the custom-drawn controls: the oversampling setting, the toolkit-style
// enumerations of the controls, the in-place raster reduce / enlarge routines used for
// supersampling, their factor chains, the copy of what lies beneath a control, and the rounded
// outline generator of the panel, select box and group box.
//
// Raster routines work in place on one bitmap, with integer arithmetic (means drop the
// remainder) and one scan-line lookup per row and pass. Reduce by N writes the N x N block
// means of the top-left (W div N) x (H div N) corner, rows and columns ascending; enlarge by N
// replicates every pixel of that corner to an N x N block, rows and columns descending. Partial
// blocks are ignored, everything outside the written area keeps its content, and a bitmap
// smaller than N in a direction is left untouched. The fourth byte of 32-bit pixels is treated
// like the colour bytes. The reduce routines accept any bitmap of their byte width; the enlarge
// routines assert the pixel format (EKEPAssertion, Source\GUI\KEP_GuiCommon).
// User-interface thread only; no allocation.
#pragma once

#include "KEP_PlatformBitmap.h"
#include "KEP_PlatformCanvas.h"
#include "KEP_PlatformGraphics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

enum class TGuiAntiAlias : std::uint8_t {
    gaaNone,
    gaaLinear2x,
    gaaLinear3x,
    gaaLinear4x,
    gaaLinear8x,
    gaaLinear16x
};

// 1, 2, 3, 4, 8, 16 for gaaNone ... gaaLinear16x; 1 for values outside the enumeration.
int AntiAliasFactor(TGuiAntiAlias Value);

enum class TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };

enum class TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

enum class TShiftStateItem : std::uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };

class TShiftState {
public:
    constexpr TShiftState() = default;
    constexpr TShiftState(std::initializer_list<TShiftStateItem> Items) {
        for (TShiftStateItem i : Items) Include(i);
    }
    constexpr bool Contains(TShiftStateItem Item) const { return (FBits & Bit(Item)) != 0; }
    constexpr void Include(TShiftStateItem Item) { FBits = static_cast<std::uint8_t>(FBits | Bit(Item)); }
    constexpr void Exclude(TShiftStateItem Item) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(Item)); }
    constexpr bool Empty() const { return FBits == 0; }
    friend constexpr bool operator==(TShiftState, TShiftState) = default;

private:
    static constexpr std::uint8_t Bit(TShiftStateItem Item) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(Item));
    }
    std::uint8_t FBits = 0;
};

// In-place reduce routines (block means, remainder dropped).
void Downsample2xBitmap32(TKEPBitmap& Bitmap);
void Downsample2xBitmap24(TKEPBitmap& Bitmap);
void Downsample3xBitmap32(TKEPBitmap& Bitmap);
void Downsample3xBitmap24(TKEPBitmap& Bitmap);
void Downsample4xBitmap32(TKEPBitmap& Bitmap);
void Downsample4xBitmap24(TKEPBitmap& Bitmap);
// In-place enlarge routines (pixel replication); assert pf32bit / pf24bit respectively.
void Upsample2xBitmap32(TKEPBitmap& Bitmap);
void Upsample2xBitmap24(TKEPBitmap& Bitmap);
void Upsample3xBitmap32(TKEPBitmap& Bitmap);
void Upsample3xBitmap24(TKEPBitmap& Bitmap);
void Upsample4xBitmap32(TKEPBitmap& Bitmap);
void Upsample4xBitmap24(TKEPBitmap& Bitmap);

// Format-dispatching forms: the 24-bit or 32-bit routine by the bitmap's format; any other
// format raises EKEPError("not supported").
void DownsampleBitmap(TKEPBitmap& Bitmap, int BlockSize); // BlockSize 2, 3 or 4
void UpsampleBitmap(TKEPBitmap& Bitmap, int BlockSize);

// Order of the two passes of the 8x chain: gaaLinear8x is 4 then 2 (FourThenTwo, the usual
// order) or 2 then 4 (TwoThenFour, the group box's order). 16x is always 4 then 4.
enum class TFactorChainOrder : std::uint8_t { FourThenTwo, TwoThenFour };

// Factor chains for AntiAlias through the format-dispatching forms. gaaNone (or a value
// outside the enumeration) raises EKEPError("not yet supported").
void UpsampleByFactor(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias,
                      TFactorChainOrder Order = TFactorChainOrder::FourThenTwo);
void DownsampleByFactor(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias,
                        TFactorChainOrder Order = TFactorChainOrder::FourThenTwo);
// The same chains calling the 32-bit routines directly (windowed controls).
void UpsampleByFactor32(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias,
                        TFactorChainOrder Order = TFactorChainOrder::FourThenTwo);
void DownsampleByFactor32(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias,
                          TFactorChainOrder Order = TFactorChainOrder::FourThenTwo);

// Draws into Canvas what lies beneath Control, so that the canvas origin corresponds to the
// control's top-left corner: the parent's background and own painting (without its children),
// then every visible non-windowed sibling below Control in z-order whose bounds intersect it.
// Nothing happens without a parent. The canvas's drawing state is the same afterwards; the
// parent and each sibling are in the paint-copy state while they draw (see
// TKEPWidgetControl::InPaintCopy), also left again when an error passes through.
void CopyParentImage(QWidget* Control, TKEPCanvas& Canvas);

// Draws the parent of Control into Canvas relative to the canvas's current origin: the
// parent's background and own painting, then all of the parent's visible non-windowed children
// except Control itself (the toolkit's full paint of a parent). Only the control's own area is
// meant: children that do not overlap it are left out. Nothing without a parent.
void PaintParentBackgroundOf(QWidget* Control, TKEPCanvas& Canvas);

// What lies beneath a transparent control, captured at 1:1 (at the control's device pixel
// ratio) and kept between paints, so that
// the control renders its picture again only when this picture (or anything of its own)
// changed. Refresh captures the current picture through Capture into a Width x Height 32-bit
// bitmap (the canvas origin at the control's top-left corner) and tells whether it differs
// from the kept one; the fresh picture is kept either way. Drawing Picture() at (0, 0) gives
// the same pixels as running Capture on the target canvas itself.
//
// The form taking the control skips the capture when what lies beneath is known to be the
// same as at the last capture: the parent keeps a picture (KeptPictureVersion) that has not
// been rendered again since, the control's bounds, the parent's size and the ratio are the
// same, and no visible non-windowed sibling of the kind Siblings names overlaps the control
// (their pictures carry no version, so then every refresh captures). Capture must draw the
// parent's surface and exactly those siblings (CopyParentImage: Below; PaintParentBackgroundOf:
// AllOthers).
enum class TBeneathSiblings : std::uint8_t { Below, AllOthers };

class TBeneathCache {
public:
    TBeneathCache();
    ~TBeneathCache();
    TBeneathCache(const TBeneathCache&) = delete;
    TBeneathCache& operator=(const TBeneathCache&) = delete;

    bool Refresh(int Width, int Height, double Ratio, const std::function<void(TKEPCanvas&)>& Capture);
    bool Refresh(QWidget* Control, double Ratio, TBeneathSiblings Siblings,
                 const std::function<void(TKEPCanvas&)>& Capture);
    // Forgets the kept picture: the next Refresh reports a change.
    void Reset() {
        FValid = false;
        FSignature = {};
    }
    bool Valid() const { return FValid; }
    const TKEPBitmap& Picture() const { return *FPicture; }

private:
    // What the kept picture was captured from; Version 0: unknown.
    struct TSignature {
        const QWidget* Parent = nullptr;
        std::uint64_t Version = 0;
        TKEPRect Bounds{0, 0, 0, 0};
        int ParentWidth = 0;
        int ParentHeight = 0;
        double Ratio = 0;
        bool operator==(const TSignature&) const = default;
    };
    static TSignature SignatureOf(QWidget* Control, double Ratio, TBeneathSiblings Siblings);
    std::unique_ptr<TKEPBitmap> FPicture;
    std::unique_ptr<TKEPBitmap> FFresh;
    TSignature FSignature;
    bool FValid = false;
};

// Precision of the rounded outline: PanelPrecision rotates in double precision with the new x
// rounded to single precision each step and takes n from Radius; GroupPrecision computes in
// single precision throughout and takes n from Factor * Radius.
enum class TRoundedOutlineVariant : std::uint8_t { PanelPrecision, GroupPrecision };

// The closed point list of a rounded rectangle inside ClipRect (its Left and Top taken as 0)
// for corner Radius (control pixels), Factor and LineWidth (unscaled): n + 4 points, the last
// equal to the first; empty when n <= 1 (nothing is to be drawn then). n = nearest(2 /
// arcsin(1 / Rn)) + 1; Rn <= 1 yields an empty list.
std::vector<TKEPPoint> BuildRoundedOutline(const TKEPRect& ClipRect, int Radius, int Factor, int LineWidth,
                                           TRoundedOutlineVariant Variant);

// The number n of BuildRoundedOutline for a radius Rn (0 when no outline results).
int RoundedOutlineSegments(double Rn);

// Gives Canvas the pen, brush, font, copy mode and pen position of a new bitmap's canvas (its
// origin and clip are left alone).
void ResetDrawingState(TKEPCanvas& Canvas);

// Fills the canvas's clip rectangle with a solid brush of Color and leaves the brush solid in
// that colour.
void FillBackground(TKEPCanvas& Canvas, TColor Color);

// Locks a canvas for a scope and unlocks it also when an error passes through.
class TCanvasLock {
public:
    explicit TCanvasLock(TKEPCanvas& Canvas) : FCanvas(Canvas) { FCanvas.Lock(); }
    ~TCanvasLock() { FCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TKEPCanvas& FCanvas;
};

// The setters' common step: stores Value in Field and tells whether it differed (the caller
// then runs the property's reaction).
template <class T> bool StoreChanged(T& Field, const T& Value) {
    if (Field == Value) return false;
    Field = Value;
    return true;
}

// The render step of the supersampled controls, into the control-sized picture Target (its
// canvas locked meanwhile; nothing for a control without positive size). With AntiAlias set,
// a 32-bit bitmap the factor times Target's size receives the background (what lies beneath
// Control, enlarged by the factor chain, when Transparent; otherwise a fill of Color), then
// Draw; it is reduced by the chain and drawn into Target at (0, 0). Without anti-aliasing
// PaintBackground (when Transparent) or a fill of Color goes into Target, then Draw draws
// into Target. Brush of Target's canvas first set to a solid Color when SetTargetBrush;
// ScaleFont gives the large canvas Target's font scaled by the factor. Errors of the steps
// pass out, the canvas unlocked.
struct TSupersampleRender {
    QWidget* Control = nullptr;
    TColor Color = clBlack;
    TGuiAntiAlias AntiAlias = TGuiAntiAlias::gaaNone;
    bool Transparent = false;
    bool SetTargetBrush = true;
    bool ScaleFont = false;
    // When set (and Transparent), the captured picture beneath the control, drawn in place
    // of CopyParentImage / PaintBackground.
    const TKEPBitmap* Beneath = nullptr;
    // When set, the 32-bit bitmap the supersampled picture is drawn in, kept by the caller
    // between renders (used only when every pixel of it is drawn anew: not transparent, or
    // with Beneath).
    TKEPBitmap* Scratch = nullptr;
};
void RenderSupersampled(const TSupersampleRender& Render, TKEPBitmap& Target,
                        const std::function<void(TKEPCanvas&)>& PaintBackground,
                        const std::function<void(TKEPBitmap&)>& Draw);
