// The group box's picture for its corner variants, the caption header, and its repaint rules.
#include "KEP_GuiGroup.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiSlider.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr TColor Window = 0x838A95;
constexpr TColor Face = 0x9DAEBD;

class TProbeGroup : public TGuiGroup {
public:
    using TGuiGroup::TGuiGroup;
    void Invalidate() override {
        ++Invalidations;
        TGuiGroup::Invalidate();
    }
    int Invalidations = 0;
    int Renders = 0;

protected:
    void DrawGroup(TKEPBitmap& Bitmap) override {
        ++Renders;
        TGuiGroup::DrawGroup(Bitmap);
    }
};

// The main window's filter group.
void MainWindowSetting(TGuiGroup& G) {
    G.SetCaption("EQ Peak Filter");
    G.SetFont(TKEPFont("Tahoma", 13, {TFontStyle::fsBold}, Face));
    G.SetColor(Window);
    G.SetGroupColor(clBlack);
    G.SetLineColor(clBlack);
    G.SetOutlineWidth(2);
    G.SetPanelColor(Face);
    G.SetRadius(5);
    G.SetOffset(3);
    G.SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
}

QImage Shown(TGuiGroup& G) { return G.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRgb Rgb(TColor C) { return ColorToQColor(C).rgb(); }

} // namespace

TEST(GuiGroup, MainWindowGroupHasARoundedSurfaceAndACaptionTab) {
    TProbeGroup G;
    MainWindowSetting(G);
    G.SetBounds(0, 0, 312, 82);
    const QImage I = Shown(G);
    EXPECT_EQ(I.pixel(0, 0), Rgb(Window));
    EXPECT_EQ(I.pixel(311, 81), Rgb(Window));
    EXPECT_EQ(I.pixel(200, 50), Rgb(Face));
    EXPECT_EQ(I.pixel(0, 40), Rgb(clBlack));
    EXPECT_EQ(I.pixel(311, 40), Rgb(clBlack));
    // The tab behind the caption is black; the caption is in the font's colour inside it.
    EXPECT_EQ(I.pixel(3, 16), Rgb(clBlack));
    int Caption = 0;
    for (int Y = 0; Y < 20; ++Y)
        for (int X = 0; X < 100; ++X) Caption += I.pixel(X, Y) == Rgb(Face);
    EXPECT_GT(Caption, 30);
    // The tab ends before the middle of the group: there the surface shows.
    EXPECT_EQ(I.pixel(200, 10), Rgb(Face));
}

TEST(GuiGroup, CutCornersAreAnOutlineWithoutFill) {
    TProbeGroup G;
    MainWindowSetting(G);
    G.SetRadius(2);
    G.SetAntiAlias(TGuiAntiAlias::gaaNone);
    G.SetBounds(0, 0, 100, 60);
    const QImage I = Shown(G);
    EXPECT_EQ(I.pixel(50, 40), Rgb(Window)); // not filled with the panel colour
    // E = clip shrunk by (1 * (2 + 1)) div 2 = 1; the outline of width 2 runs along x = 1.
    EXPECT_EQ(I.pixel(1, 40), Rgb(clBlack));
    EXPECT_EQ(I.pixel(0, 0), Rgb(Window));
}

// A header narrower than HeaderMinWidth grows by HeaderMinWidth (scaled), not to it.
TEST(GuiGroup, HeaderMinWidthIsAddedToANarrowHeader) {
    for (int MinWidth : {32, 0}) {
        TProbeGroup G;
        MainWindowSetting(G);
        G.SetCaption("A");
        G.SetRadius(0);
        G.SetOutlineWidth(1);
        G.SetOffset(1);
        G.SetAntiAlias(TGuiAntiAlias::gaaNone);
        G.SetHeaderMinWidth(MinWidth);
        G.SetBounds(0, 0, 120, 60);
        TKEPBitmap Probe(TPixelFormat::pf32bit, 1, 1);
        Probe.Canvas().Font() = G.Font();
        const TKEPPoint Text = Probe.Canvas().TextExtent("A");
        int Hw = Text.X + 2 * (1 + 1);
        if (MinWidth > Hw) Hw += MinWidth;
        const int Hh = Text.Y + 3 / 2;
        const QImage I = Shown(G);
        SCOPED_TRACE(MinWidth);
        // The header fill reaches to column Hw - 1; its right edge line lies on column Hw.
        EXPECT_EQ(I.pixel(Hw - 1, Hh - 2), Rgb(clBlack));
        EXPECT_EQ(I.pixel(Hw, Hh - 2), Rgb(clBlack));
        EXPECT_EQ(I.pixel(Hw + 1, Hh - 2), Rgb(Face));
        EXPECT_EQ(I.pixel(Hw + 5, Hh + 3), Rgb(Face));
    }
}

TEST(GuiGroup, SettersNormaliseAndRepaint) {
    TProbeGroup G;
    EXPECT_EQ(G.Caption(), "Group");
    G.SetRadius(-4);
    EXPECT_EQ(G.Radius(), 0);
    G.SetOffset(0);
    G.SetOffset(-2);
    EXPECT_EQ(G.Offset(), 1);
    const int Before = G.Invalidations;
    G.SetCaption("Group");
    G.SetOutlineWidth(1);
    G.SetHeaderMinWidth(32);
    EXPECT_EQ(G.Invalidations, Before);
    G.SetCaption("Other");
    G.SetGroupColor(clRed);
    G.SetPanelColor(clRed);
    G.SetLineColor(clRed);
    G.SetOutlineWidth(3);
    G.SetRadius(7);
    G.SetOffset(4);
    G.SetHeaderMinWidth(10);
    G.SetAntiAlias(TGuiAntiAlias::gaaLinear16x);
    G.SetTransparent(true);
    EXPECT_EQ(G.Invalidations, Before + 10);
    EXPECT_EQ(G.Factor(), 16);
}

TEST(GuiGroup, TransparentGroupRepaintsWhenMovedAndShowsItsParent) {
    class TBlueParent : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 255)); }
    };
    TBlueParent Parent;
    Parent.resize(200, 120);
    auto* G = new TProbeGroup(&Parent);
    MainWindowSetting(*G);
    G->SetBounds(10, 10, 150, 80);
    Parent.show();
    int Before = G->Invalidations;
    G->SetBounds(12, 10, 150, 80);
    EXPECT_EQ(G->Invalidations, Before);
    G->SetTransparent(true);
    Before = G->Invalidations;
    G->SetBounds(14, 10, 150, 80);
    EXPECT_EQ(G->Invalidations, Before + 1);
    EXPECT_EQ(Shown(*G).pixel(0, 0), qRgb(0, 0, 255));
    for (TGuiAntiAlias A :
         {TGuiAntiAlias::gaaNone, TGuiAntiAlias::gaaLinear8x, TGuiAntiAlias::gaaLinear16x}) {
        G->SetAntiAlias(A);
        // The outline's inset is not scaled, so at 8x and 16x its pen reaches into the corner
        // pixel: blue mixed with black, but no trace of the group's own colour.
        const QRgb Corner = Shown(*G).pixel(0, 0);
        EXPECT_EQ(qRed(Corner), 0) << G->Factor();
        EXPECT_EQ(qGreen(Corner), 0) << G->Factor();
        EXPECT_GT(qBlue(Corner), 200) << G->Factor();
        EXPECT_EQ(Shown(*G).pixel(75, 50), Rgb(Face)) << G->Factor();
    }
}

TEST(GuiGroup, AcceleratorTakesTheFocusWhenTheGroupCanTakeIt) {
    QWidget Window;
    auto* G = new TProbeGroup(&Window);
    G->SetCaption("EQ &Filter");
    Window.show();
    G->setFocusPolicy(Qt::NoFocus);
    EXPECT_FALSE(G->DialogChar('f'));
    G->setFocusPolicy(Qt::StrongFocus);
    EXPECT_FALSE(G->DialogChar('x'));
    EXPECT_TRUE(G->DialogChar('F'));
    EXPECT_EQ(Window.focusWidget(), G);
    G->SetCaption("No && accelerator");
    EXPECT_FALSE(G->DialogChar('a'));
}

TEST(GuiGroup, WithoutOwnerDrawOrSizeThePlainGroupPaints) {
    TProbeGroup G;
    MainWindowSetting(G);
    G.SetBounds(0, 0, 100, 60);
    G.SetOwnerDraw(false);
    EXPECT_EQ(Shown(G).pixel(50, 40), Rgb(Window));
    G.SetOwnerDraw(true);
    EXPECT_EQ(Shown(G).pixel(50, 40), Rgb(Face));
}

// The filter group of the main window with a transparent slider and a transparent value label:
// the group renders its fourfold picture once, every child copies that one picture, and a
// change of the group reaches the children's pictures at the next paint.
TEST(GuiGroupRepaint, PictureIsKeptSharedAndRenewedForItsChildren) {
    TProbeGroup G;
    MainWindowSetting(G);
    G.SetBounds(0, 0, 312, 82);
    auto* Slider = new TGuiSlider(&G);
    Slider->SetBorderRadius(2);
    Slider->SetSlideColor(clBlack);
    Slider->SetTransparent(true);
    Slider->SetBounds(68, 46, 179, 8);
    auto* Value = new TGuiLabel(&G);
    Value->SetFont(TKEPFont("Arial", 11));
    Value->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    Value->SetTransparent(true);
    Value->SetCaption("1 kHz");
    Value->SetBounds(253, 44, 56, 14);
    const QImage First = Shown(G);
    EXPECT_EQ(G.Renders, 1);
    // The corner pixel of the slider's rounded border shows the group's face beneath.
    EXPECT_EQ(Shown(G).pixel(68, 46), First.pixel(68, 46));
    for (float Position : {10.f, 80.f, 30.f}) {
        Slider->SetPosition(Position);
        Value->SetCaption(std::to_string(static_cast<int>(Position)));
        (void)Shown(G);
    }
    EXPECT_EQ(G.Renders, 1);

    G.SetPanelColor(0x00FF00);
    const QImage Green = Shown(G);
    EXPECT_EQ(G.Renders, 2);
    // Beneath the slider's right end (past the bar) and beside the label's text.
    EXPECT_EQ(Slider->grab().toImage().pixelColor(177, 4), QColor(0, 255, 0));
    EXPECT_EQ(Green.pixel(253 + 55, 44 + 13), qRgb(0, 255, 0));
    EXPECT_EQ(Green.pixel(68 + 177, 46 + 4), qRgb(0, 255, 0));
}
