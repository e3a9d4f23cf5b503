// The textured background all three windows paint: a fine horizontal grain around the window
// colour $838A95, a little lighter toward the middle rows, generated anew on every resize from
// the program-wide random generator.
//
// Also the small layout helpers the windows share: client-pixel placement of the controls,
// the auto size of labels from the font's metrics, and anchoring to the right edge of the parent.
//
// Thread: user-interface thread.
#pragma once

#include "KEP_GuiLabel.h"
#include "KEP_PlatformBitmap.h"

#include <QObject>
#include <QPalette>
#include <QWidget>
#include <memory>
#include <vector>

inline constexpr TColor WindowColor = 0x838A95;
inline constexpr TColor FaceColor = 0x9DAEBD;
inline constexpr TColor LabelShadowColor = 0x566C81;
inline constexpr TColor OrangeColor = 0x006CFF;

class TTonvikBackground {
public:
    TTonvikBackground() : FBitmap(std::make_unique<TKEPBitmap>(TPixelFormat::pf24bit)) {}
    // Regenerates the texture at W x H pixels (the window's outer size).
    void Regenerate(int W, int H);
    // Draws the texture with its top-left corner at the widget's origin.
    void Paint(QWidget& Target) const;
    const TKEPBitmap& Bitmap() const { return *FBitmap; }

private:
    std::unique_ptr<TKEPBitmap> FBitmap;
};

// The client area of a window: paints the background and keeps anchored children in place.
class TTonvikClientArea : public QWidget {
public:
    // Its colour is the window colour, which the controls on it take as their parents' colour
    // (their corners show it).
    explicit TTonvikClientArea(QWidget* Parent, TTonvikBackground& Background)
        : QWidget(Parent), FBackground(Background) {
        QPalette Own = palette();
        Own.setColor(QPalette::Window, ColorToQColor(WindowColor));
        setPalette(Own);
    }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    TTonvikBackground& FBackground;
};

// Keeps the right edge (and optionally the width) of controls at a fixed distance from their
// parent's right edge, as the window's anchors did.
class TTonvikAnchors : public QObject {
public:
    // Left-top-right: the width follows the parent. Top-right: the control moves with it.
    void AnchorLeftTopRight(QWidget* Control);
    void AnchorTopRight(QWidget* Control);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TAnchor {
        QWidget* Control;
        bool Stretch;
        int RightMargin;
    };
    void Add(QWidget* Control, bool Stretch);
    std::vector<TAnchor> FAnchors;
};

// Size of a caption in a font of the windows (pixel height, family by ResolveFontFamily).
QSize CaptionSize(const TKEPFont& Font, const std::string& Caption);

// Auto size of a label: its caption's size plus a pixel of room for the shadow.
void AutoSizeLabel(TGuiLabel& Label);
