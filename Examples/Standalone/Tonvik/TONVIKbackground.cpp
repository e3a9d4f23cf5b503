/*
 * Draws the windows' streaked background and keeps controls in place when their parent is resized.
 * Regenerate renders the texture once into a bitmap, and Paint only copies it, so repaints stay
 * cheap and the pattern does not flicker. The anchors record each control's right margin when
 * added and restore it from an event filter on the parent. The remaining functions measure
 * captions to fit labels.
 */
#include "TONVIKbackground.h"

#include "KEP_Common.h"
#include "KEP_PlatformFonts.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

// An empty size keeps the previous bitmap.
void TTonvikBackground::Regenerate(int W, int H) {
    if (W <= 0 || H <= 0) return;
    FBitmap->SetPixelFormat(TPixelFormat::pf24bit);
    FBitmap->SetSize(W, H);
    const float Inv = 1.0f / static_cast<float>(H);
    float S = 0.0f;
    for (int Y = 0; Y < H; ++Y) {
        // A runs from -1 at the top to about 1 at the bottom, so B is 0.1 in the middle row and
        // near 0 at the edges. With S = 0 the first byte is 157 at the top and 162 in the middle.
        const float A = 2.0f * static_cast<float>(Y - H / 2) * Inv;
        const float B = 0.1f * (1.0f - A * A);
        std::uint8_t* Line = FBitmap->ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            // Smooths the noise along the row, which makes horizontal streaks; S carries over into
            // the next row.
            S = static_cast<float>(GeneralRandom()) * 0.03f + S * 0.97f;
            const float V = S - B;
            // Rounding to nearest, halves to even, as the default floating-point mode does.
            Line[3 * X + 0] =
                static_cast<std::uint8_t>(std::clamp(std::nearbyint(157.0f - 52.0f * V), 0.0f, 255.0f));
            Line[3 * X + 1] =
                static_cast<std::uint8_t>(std::clamp(std::nearbyint(174.0f - 72.0f * V), 0.0f, 255.0f));
            Line[3 * X + 2] =
                static_cast<std::uint8_t>(std::clamp(std::nearbyint(189.0f - 80.0f * V), 0.0f, 255.0f));
        }
    }
}

void TTonvikBackground::Paint(QWidget& Target) const {
    QPainter Painter(&Target);
    if (FBitmap->Width() > 0) Painter.drawImage(0, 0, FBitmap->Image());
}

void TTonvikClientArea::paintEvent(QPaintEvent*) { FBackground.Paint(*this); }

// Call this once the control has its designed geometry. QRect::right() is left + width - 1, hence
// the extra 1: a control at 300, 90 wide, in a parent of 400 has margin 10.
void TTonvikAnchors::Add(QWidget* Control, bool Stretch) {
    QWidget* Parent = Control->parentWidget();
    FAnchors.push_back({Control, Stretch, Parent->width() - Control->geometry().right() - 1});
    Parent->installEventFilter(this);
}

void TTonvikAnchors::AnchorLeftTopRight(QWidget* Control) { Add(Control, true); }
void TTonvikAnchors::AnchorTopRight(QWidget* Control) { Add(Control, false); }

bool TTonvikAnchors::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Resize) {
        for (const TAnchor& A : FAnchors) {
            if (A.Control->parentWidget() != Watched) continue;
            // If that parent grows to 500, Right is 490: a stretched control becomes 190 wide, a
            // moved one starts at 400.
            const int Right = A.Control->parentWidget()->width() - A.RightMargin;
            QRect G = A.Control->geometry();
            if (A.Stretch)
                G.setWidth(std::max(0, Right - G.left()));
            else
                G.moveLeft(Right - G.width());
            A.Control->setGeometry(G);
        }
    }
    // The parent must still handle its own resize.
    return false;
}

QSize CaptionSize(const TKEPFont& Font, const std::string& Caption) {
    QFont F(QString::fromStdString(ResolveFontFamily(Font.Name())));
    // Qt accepts only pixel sizes above 0.
    F.setPixelSize(std::max(1, Font.Size()));
    F.setBold(Font.Style().Contains(TFontStyle::fsBold));
    F.setItalic(Font.Style().Contains(TFontStyle::fsItalic));
    const QFontMetrics M(F);
    return {M.horizontalAdvance(QString::fromStdString(Caption)), M.height()};
}

void AutoSizeLabel(TGuiLabel& Label) {
    const QSize S = CaptionSize(Label.Font(), Label.Caption());
    Label.SetBounds(Label.Left(), Label.Top(), S.width() + 2, S.height() + 1);
}
