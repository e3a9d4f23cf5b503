// The panel's rounded picture, its cached buffer and when it is rendered again.
#include "KEP_GuiPanel.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr TColor Window = 0x838A95;
constexpr TColor Face = 0x9DAEBD;

class TProbePanel : public TGuiPanel {
public:
    using TGuiPanel::TGuiPanel;
    void Invalidate() override {
        ++Invalidations;
        TGuiPanel::Invalidate();
    }
    int Invalidations = 0;
};

// The main window's setting: 4x, black line 2 wide, face $9DAEBD, radius 5.
void MainWindowSetting(TGuiPanel& P) {
    P.SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
    P.SetLineColor(clBlack);
    P.SetPanelColor(Face);
    P.SetColor(Window);
    P.SetRadius(5);
}

QImage Shown(TGuiPanel& P) { return P.grab().toImage().convertToFormat(QImage::Format_RGB32); }

QRgb Rgb(TColor C) { return ColorToQColor(C).rgb(); }

// Mean of Parts 4x4-block pixels in colour A and the rest in colour B, remainder dropped.
QRgb Mix(TColor A, int Parts, TColor B) {
    auto M = [&](int Ca, int Cb) { return (Ca * Parts + Cb * (16 - Parts)) / 16; };
    return qRgb(M(RedOf(A), RedOf(B)), M(GreenOf(A), GreenOf(B)), M(BlueOf(A), BlueOf(B)));
}

} // namespace

TEST(GuiPanel, MainWindowPanelIsRoundedOutlinedAndFilled) {
    TProbePanel P;
    MainWindowSetting(P);
    P.SetBounds(0, 0, 100, 48);
    const QImage I = Shown(P);
    ASSERT_EQ(I.size(), QSize(100, 48));
    // Corners lie outside the rounded outline; the inside is the face colour.
    for (auto [X, Y] : {std::pair{0, 0}, {99, 0}, {0, 47}, {99, 47}})
        EXPECT_EQ(I.pixel(X, Y), Rgb(Window)) << X << "," << Y;
    EXPECT_EQ(I.pixel(50, 24), Rgb(Face));
    // The 8-pixel pen (2 x 4) centred on x = 1 covers columns 0 ... 4 of the fourfold picture:
    // pixel 0 is black, pixel 1 holds one black column of four; the right edge mirrors it.
    EXPECT_EQ(I.pixel(0, 24), Rgb(clBlack));
    EXPECT_EQ(I.pixel(1, 24), Mix(clBlack, 4, Face));
    EXPECT_EQ(I.pixel(99, 24), Rgb(clBlack));
    EXPECT_EQ(I.pixel(98, 24), Mix(clBlack, 4, Face));
    EXPECT_EQ(I.pixel(50, 0), Rgb(clBlack));
    EXPECT_EQ(I.pixel(50, 47), Rgb(clBlack));
    // The rounded corner is anti-aliased: between the corner and the straight edges lie mixed pixels.
    int Mixed = 0;
    for (int Y = 0; Y < 6; ++Y)
        for (int X = 0; X < 6; ++X) {
            const QRgb C = I.pixel(X, Y);
            Mixed += C != Rgb(Window) && C != Rgb(clBlack) && C != Rgb(Face);
        }
    EXPECT_GE(Mixed, 4);
    EXPECT_EQ(P.Buffer().Width(), 400); // the buffer keeps the fourfold size
}

TEST(GuiPanel, RadiusOneIsAThinFrameWithoutFill) {
    TProbePanel P;
    MainWindowSetting(P);
    P.SetRadius(1);
    P.SetBounds(0, 0, 30, 20);
    const QImage I = Shown(P);
    EXPECT_EQ(I.pixel(15, 10), Rgb(Window));
    // One fourfold pixel column of the four in the edge pixel.
    EXPECT_EQ(I.pixel(0, 10), Mix(clBlack, 4, Window));
    EXPECT_EQ(I.pixel(29, 10), Mix(clBlack, 4, Window));
    EXPECT_EQ(I.pixel(0, 0), Mix(clBlack, 7, Window));
}

TEST(GuiPanel, ColourChangeRendersTheCornersAnew) {
    TProbePanel P;
    MainWindowSetting(P);
    P.SetBounds(0, 0, 40, 30);
    EXPECT_EQ(Shown(P).pixel(0, 0), Rgb(Window));
    EXPECT_FALSE(P.RedrawPending());
    P.SetColor(clRed);
    EXPECT_TRUE(P.RedrawPending());
    EXPECT_EQ(Shown(P).pixel(0, 0), Rgb(clRed));
    EXPECT_FALSE(P.RedrawPending());
    // A size change renders it again as well.
    P.SetBounds(0, 0, 41, 30);
    EXPECT_TRUE(P.RedrawPending());
    EXPECT_EQ(Shown(P).pixel(40, 0), Rgb(clRed));
}

TEST(GuiPanel, SettersRequestARedrawForChangedValuesOnly) {
    TProbePanel P;
    P.SetBounds(0, 0, 40, 30);
    (void)Shown(P);
    const int Before = P.Invalidations;
    P.SetRadius(2);
    P.SetLinewidth(2);
    P.SetBorderVisible(true);
    P.SetTransparent(false);
    P.SetAntiAlias(TGuiAntiAlias::gaaNone);
    EXPECT_EQ(P.Invalidations, Before);
    EXPECT_FALSE(P.RedrawPending());
    P.SetBorderVisible(false); // renders again, same picture
    EXPECT_TRUE(P.RedrawPending());
    P.SetText("caption");
    P.SetEnabled(false);
    // Text and enabled changes: the toolkit's repaint, then the redraw request.
    EXPECT_EQ(P.Invalidations, Before + 5);
    P.SetAntiAlias(TGuiAntiAlias::gaaLinear8x);
    EXPECT_EQ(P.Factor(), 8);
}

TEST(GuiPanel, TransparentPanelShowsWhatLiesBeneathWhereverItIs) {
    class TGreenParent : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter Painter(this);
            Painter.fillRect(0, 0, 50, height(), QColor(0, 255, 0));
            Painter.fillRect(50, 0, width() - 50, height(), QColor(0, 0, 255));
        }
    };
    TGreenParent Parent;
    Parent.resize(120, 60);
    auto* P = new TProbePanel(&Parent);
    MainWindowSetting(*P);
    P->SetTransparent(true);
    P->SetBounds(10, 10, 40, 30);
    Parent.show();
    EXPECT_EQ(Shown(*P).pixel(0, 0), qRgb(0, 255, 0));
    P->SetBounds(60, 10, 40, 30); // moved over the blue half: the capture beneath differs
    EXPECT_EQ(Shown(*P).pixel(0, 0), qRgb(0, 0, 255));
    P->SetPanelColor(clWhite);
    EXPECT_EQ(Shown(*P).pixel(0, 0), qRgb(0, 0, 255));
}

TEST(GuiPanel, WithoutOwnerDrawThePlainPanelPaints) {
    TProbePanel P;
    MainWindowSetting(P);
    P.SetBounds(0, 0, 40, 30);
    P.SetOwnerDraw(false);
    const QImage I = Shown(P);
    EXPECT_EQ(I.pixel(20, 15), Rgb(Window));
    P.SetOwnerDraw(true);
    EXPECT_TRUE(P.RedrawPending());
    EXPECT_EQ(Shown(P).pixel(20, 15), Rgb(Face));
}
