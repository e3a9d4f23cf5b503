// The label's picture: shadow offset, alignment, transparency over what lies beneath, repaints.
#include "KEP_GuiLabel.h"
#include "KEP_GuiPanel.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr TColor White = 0xFFFFFF;
constexpr TColor Red = 0x0000FF;

// A label that keeps the supersampled picture of its last render and counts repaints.
class TProbeLabel : public TCustomGuiLabel {
public:
    using TCustomGuiLabel::TCustomGuiLabel;
    void Invalidate() override {
        ++Invalidations;
        TCustomGuiLabel::Invalidate();
    }
    QImage Supersampled;
    int Invalidations = 0;
    int Renders = 0;

protected:
    void DrawCaption(TKEPBitmap& Bitmap) override {
        ++Renders;
        TCustomGuiLabel::DrawCaption(Bitmap);
        Supersampled = Bitmap.Image().convertToFormat(QImage::Format_RGB32);
    }
};

std::unique_ptr<TProbeLabel> MakeLabel(int Width, int Height, TGuiAntiAlias AntiAlias,
                                       const std::string& Caption, TColor FontColor = clBlack) {
    auto L = std::make_unique<TProbeLabel>();
    L->SetFont(TKEPFont("Tahoma", 20, {}, FontColor));
    L->SetColor(White);
    L->SetAntiAlias(AntiAlias);
    L->SetCaption(Caption);
    L->SetBounds(0, 0, Width, Height);
    return L;
}

QImage Picture(TProbeLabel& L) {
    L.RenderNow();
    return L.Buffer().Image().convertToFormat(QImage::Format_RGB32);
}

QRgb Rgb(TColor C) { return ColorToQColor(C).rgb(); }

} // namespace

// With 4x and offsets 1, 1 the shadow is the caption drawn 4 pixels right and down in the
// fourfold picture, beneath the caption, and lands 1 pixel right and down after reduction.
TEST(GuiLabel, ShadowIsOffsetByTheFactor) {
    auto Plain = MakeLabel(40, 30, TGuiAntiAlias::gaaLinear4x, "Ag");
    auto Shadowed = MakeLabel(40, 30, TGuiAntiAlias::gaaLinear4x, "Ag");
    Shadowed->Shadow().SetColor(Red);
    Shadowed->Shadow().SetVisible(true);
    Plain->RenderNow();
    Shadowed->RenderNow();
    const QImage& M = Plain->Supersampled;
    const QImage& S = Shadowed->Supersampled;
    ASSERT_EQ(M.size(), QSize(160, 120));
    ASSERT_EQ(S.size(), QSize(160, 120));
    int Ink = 0;
    int ShadowPixels = 0;
    for (int Y = 0; Y < 120; ++Y) {
        for (int X = 0; X < 160; ++X) {
            const bool Text = M.pixel(X, Y) != Rgb(White);
            const bool Below = X >= 4 && Y >= 4 && M.pixel(X - 4, Y - 4) != Rgb(White);
            const QRgb Expected = Text ? Rgb(clBlack) : Below ? Rgb(Red) : Rgb(White);
            ASSERT_EQ(S.pixel(X, Y), Expected) << X << "," << Y;
            Ink += Text;
            ShadowPixels += !Text && Below;
        }
    }
    EXPECT_GT(Ink, 200);
    EXPECT_GT(ShadowPixels, 50);

    // The label's picture is the fourfold one reduced by 4x4 block means, so the shadow lands
    // one pixel right and down of the caption.
    const QImage Final = Picture(*Shadowed);
    for (int Y = 0; Y < 30; ++Y) {
        for (int X = 0; X < 40; ++X) {
            int Sum[3] = {0, 0, 0};
            for (int J = 0; J < 4; ++J) {
                for (int I = 0; I < 4; ++I) {
                    const QRgb P = S.pixel(4 * X + I, 4 * Y + J);
                    Sum[0] += qRed(P);
                    Sum[1] += qGreen(P);
                    Sum[2] += qBlue(P);
                }
            }
            ASSERT_EQ(Final.pixel(X, Y), qRgb(Sum[0] / 16, Sum[1] / 16, Sum[2] / 16)) << X << "," << Y;
        }
    }
    auto RedText = MakeLabel(40, 30, TGuiAntiAlias::gaaLinear4x, "Ag", Red);
    const QImage B = Picture(*RedText);
    // The reduction smooths the edges: some pixels lie between red and white.
    int Mixed = 0;
    for (int Y = 0; Y < 30; ++Y)
        for (int X = 0; X < 40; ++X) Mixed += B.pixel(X, Y) != Rgb(White) && B.pixel(X, Y) != Rgb(Red);
    EXPECT_GT(Mixed, 10);
}

// Left: text at x = 0; right: at W - cx; centre: at (W - cx) div 2; always at the top edge.
TEST(GuiLabel, AlignmentPlacesTheCaption) {
    const int W = 90;
    for (TGuiAntiAlias AntiAlias : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        auto Left = MakeLabel(W, 30, AntiAlias, "Ag");
        TKEPBitmap Probe(TPixelFormat::pf32bit, 1, 1);
        Probe.Canvas().Font() = Left->Font();
        Probe.Canvas().Font().SetSize(20 * Left->Factor());
        const int Cx = Probe.Canvas().TextWidth("Ag");
        ASSERT_LT(Cx, W * Left->Factor());
        struct TCase {
            TAlignment Alignment;
            int Shift4x; // in the supersampled picture
        };
        const int F = Left->Factor();
        for (const TCase& C :
             {TCase{TAlignment::taRightJustify, W * F - Cx}, TCase{TAlignment::taCenter, (W * F - Cx) / 2}}) {
            auto Other = MakeLabel(W, 30, AntiAlias, "Ag");
            Other->SetAlignment(C.Alignment);
            Other->RenderNow();
            Left->RenderNow();
            const QImage& Ls = Left->Supersampled;
            const QImage& Os = Other->Supersampled;
            for (int Y = 0; Y < Os.height(); ++Y) {
                for (int X = 0; X < Os.width(); ++X) {
                    const int Sx = X - C.Shift4x;
                    const QRgb Expected = Sx >= 0 && Sx < Ls.width() ? Ls.pixel(Sx, Y) : Rgb(White);
                    ASSERT_EQ(Os.pixel(X, Y), Expected) << X << "," << Y << " factor " << F;
                }
            }
        }
    }
}

TEST(GuiLabel, CaptionWiderThanTheLabelIsCutAtTheLeft) {
    auto Wide = MakeLabel(200, 30, TGuiAntiAlias::gaaNone, "Wide caption");
    auto Narrow = MakeLabel(40, 30, TGuiAntiAlias::gaaNone, "Wide caption");
    Narrow->SetAlignment(TAlignment::taRightJustify);
    const QImage Ref = Picture(*Wide);
    const QImage Cut = Picture(*Narrow);
    TKEPBitmap Probe(TPixelFormat::pf32bit, 1, 1);
    Probe.Canvas().Font() = Wide->Font();
    const int Cx = Probe.Canvas().TextWidth("Wide caption");
    ASSERT_GT(Cx, 40);
    for (int Y = 0; Y < 30; ++Y)
        for (int X = 0; X < 40; ++X) ASSERT_EQ(Cut.pixel(X, Y), Ref.pixel(X + Cx - 40, Y)) << X << "," << Y;
}

namespace {

// A parent whose own painting is a blue surface.
class TBlueParent : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter P(this);
        P.fillRect(rect(), QColor(0, 0, 255));
    }
};

class TSolidLabel : public TGuiLabel {
public:
    TSolidLabel(QWidget* Parent, TColor C, int L, int T, int W, int H) : TGuiLabel(Parent) {
        SetColor(C);
        SetBounds(L, T, W, H);
    }
};

} // namespace

// A transparent label shows its parent's painting and the non-windowed controls beneath it;
// windowed controls and controls above it are not part of its background.
TEST(GuiLabel, TransparencyShowsWhatLiesBeneath) {
    for (TGuiAntiAlias AntiAlias : {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear4x}) {
        TBlueParent Parent;
        Parent.resize(100, 60);
        new TSolidLabel(&Parent, 0x00FF00, 10, 10, 30, 20); // green, beneath, overlapping
        new TSolidLabel(&Parent, 0x0000FF, 80, 50, 10, 10); // red, beneath, not overlapping
        auto* Windowed = new TGuiPanel(&Parent);            // windowed, beneath
        Windowed->SetBounds(45, 15, 10, 10);
        auto* L = new TProbeLabel(&Parent);
        L->SetAntiAlias(AntiAlias);
        L->SetTransparent(true);
        L->SetBounds(20, 15, 40, 20);
        new TSolidLabel(&Parent, 0x00FFFF, 50, 30, 20, 20); // yellow, above
        L->RenderNow();
        const QImage P = L->Buffer().Image().convertToFormat(QImage::Format_RGB32);
        for (int Y = 0; Y < 20; ++Y) {
            for (int X = 0; X < 40; ++X) {
                const bool OnGreen = X + 20 < 40 && Y + 15 < 30;
                const QColor Expected = OnGreen ? QColor(0, 255, 0) : QColor(0, 0, 255);
                ASSERT_EQ(P.pixelColor(X, Y), Expected) << X << "," << Y << " factor " << L->Factor();
            }
        }
        // Hidden controls are not part of the background either.
        static_cast<QWidget*>(Parent.children().front())->hide();
        L->RenderNow();
        EXPECT_EQ(L->Buffer().Image().pixelColor(0, 0), QColor(0, 0, 255));
        // Not transparent: the label's colour.
        L->SetTransparent(false);
        L->SetColor(0x808080);
        L->RenderNow();
        EXPECT_EQ(L->Buffer().Image().pixelColor(0, 0), QColor(128, 128, 128));
    }
}

TEST(GuiLabel, RepaintsOnChangesOnly) {
    auto L = MakeLabel(40, 20, TGuiAntiAlias::gaaLinear4x, "Ag");
    const QImage Before = Picture(*L);
    int Count = L->Invalidations;
    L->SetCaption("Ag");
    L->SetAlignment(TAlignment::taLeftJustify);
    L->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    L->SetTransparent(false);
    L->Shadow().SetBlur(4);
    EXPECT_EQ(L->Invalidations, Count);
    // Blur and transparency of the shadow repaint but do not change the picture.
    L->Shadow().SetBlur(9);
    L->Shadow().SetTransparency(10);
    EXPECT_EQ(L->Invalidations, Count + 2);
    EXPECT_EQ(Picture(*L), Before);
    Count = L->Invalidations;
    L->SetCaption("Other");
    L->Font().SetColor(Red);
    EXPECT_EQ(L->Invalidations, Count + 2);
    EXPECT_EQ(L->Buffer().Canvas().Font().Color(), Red);
    // An empty caption paints the background only.
    L->SetCaption("");
    const QImage Empty = Picture(*L);
    for (int Y = 0; Y < Empty.height(); ++Y)
        for (int X = 0; X < Empty.width(); ++X) ASSERT_EQ(Empty.pixel(X, Y), Rgb(White));
}

TEST(GuiLabel, NothingIsDrawnWhileLoading) {
    auto L = MakeLabel(20, 10, TGuiAntiAlias::gaaNone, "Ag");
    L->SetColor(Red);
    L->BeginLoading();
    L->RenderNow();
    EXPECT_EQ(L->Buffer().Image().pixelColor(0, 0), QColor(255, 255, 255)); // a new buffer's white
    L->EndLoading();
    L->RenderNow();
    EXPECT_EQ(L->Buffer().Image().pixelColor(0, 0), QColor(255, 0, 0));
}

// A parent whose own picture is one colour that the test changes.
class TColouredParent : public QWidget {
public:
    QColor Fill = QColor(0, 200, 0);
    void SetFill(QColor Value) {
        Fill = Value;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Fill); }
};

QImage Shown(QWidget& W) { return W.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(GuiLabelRepaint, PaintsRenderOnlyWhenWhatTheLabelDrawsChanged) {
    auto L = MakeLabel(60, 30, TGuiAntiAlias::gaaLinear4x, "Ag");
    const QImage First = Shown(*L);
    const int Renders = L->Renders;
    EXPECT_EQ(Shown(*L), First);
    EXPECT_EQ(L->Renders, Renders);
    L->SetCaption("Ag");
    L->Shadow().SetBlur(9); // repaints, draws nothing differently: rendering again is allowed
    L->SetCaption("Bg");
    const QImage Changed = Shown(*L);
    EXPECT_NE(Changed, First);
    EXPECT_GT(L->Renders, Renders);
    const int After = L->Renders;
    (void)Shown(*L);
    EXPECT_EQ(L->Renders, After);
}

// Looks shown in turns (the highlighted selection) come back from the kept earlier picture and
// are the pictures a fresh label renders.
TEST(GuiLabelRepaint, LooksShownInTurnsAreTheFreshPictures) {
    auto L = MakeLabel(60, 30, TGuiAntiAlias::gaaLinear4x, "X", clBlack);
    L->Shadow().SetVisible(true);
    L->Shadow().SetColor(Red);
    for (const TColor Colour : {clBlack, Red, clBlack, Red, TColor(0x00FF00), clBlack}) {
        L->Font().SetColor(Colour);
        auto Fresh = MakeLabel(60, 30, TGuiAntiAlias::gaaLinear4x, "X", Colour);
        Fresh->Shadow().SetVisible(true);
        Fresh->Shadow().SetColor(Red);
        EXPECT_EQ(Shown(*L), Picture(*Fresh)) << Colour;
    }
    // Black and red alternate: after both were seen once, switching renders nothing.
    L->Font().SetColor(Red);
    (void)Shown(*L);
    const int Renders = L->Renders;
    for (int I = 0; I < 4; ++I) {
        L->Font().SetColor(I % 2 ? Red : clBlack);
        (void)Shown(*L);
    }
    EXPECT_EQ(L->Renders, Renders);
}

// A transparent label keeps its picture only while what lies beneath stays the same: a change
// of the parent's picture, of a sibling beneath or of the label's place shows at once.
TEST(GuiLabelRepaint, TransparentLabelNeverShowsAStaleBackground) {
    TColouredParent Parent;
    Parent.resize(120, 60);
    auto* Below = new TProbeLabel(&Parent);
    Below->SetFont(TKEPFont("Tahoma", 20));
    Below->SetColor(White);
    Below->SetBounds(0, 0, 30, 60);
    auto* L = new TProbeLabel(&Parent);
    L->SetFont(TKEPFont("Tahoma", 20));
    L->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    L->SetTransparent(true);
    L->SetBounds(20, 10, 60, 30);
    EXPECT_EQ(Shown(*L).pixel(40, 20), qRgb(0, 200, 0));
    EXPECT_EQ(Shown(*L).pixel(0, 0), Rgb(White)); // the sibling beneath
    const int Renders = L->Renders;
    (void)Shown(*L);
    EXPECT_EQ(L->Renders, Renders);
    Parent.SetFill(QColor(200, 0, 200));
    EXPECT_EQ(Shown(*L).pixel(40, 20), qRgb(200, 0, 200));
    Below->SetColor(Red);
    EXPECT_EQ(Shown(*L).pixel(0, 0), Rgb(Red));
    L->SetBounds(40, 10, 60, 30);
    EXPECT_EQ(Shown(*L).pixel(0, 0), qRgb(200, 0, 200));
    EXPECT_EQ(Shown(*L).pixel(59, 29), qRgb(200, 0, 200));
}
