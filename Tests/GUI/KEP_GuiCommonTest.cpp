// Raster reduce / enlarge routines, their factor chains, the rounded outline generator and
// the copy of what lies beneath a control.
#include "KEP_GuiCommon.h"
#include "KEP_GuiControl.h"
#include "KEP_GuiGroup.h"
#include "KEP_GuiLabel.h"
#include "KEP_GuiPanel.h"
#include "KEP_GuiSlider.h"
#include "KEP_Types.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The bytes of a bitmap, row by row, BytesPerPixel * Width per row.
using TBytes = std::vector<std::vector<std::uint8_t>>;

TBytes BytesOf(TKEPBitmap& B) {
    TBytes R;
    const auto RowBytes = static_cast<std::size_t>(B.Width() * B.BytesPerPixel());
    for (int Y = 0; Y < B.Height(); ++Y) {
        const std::uint8_t* Row = B.ScanLine(Y);
        R.emplace_back(Row, Row + RowBytes);
    }
    return R;
}

void FillRandom(TKEPBitmap& B, unsigned Seed) {
    std::mt19937 Random(Seed);
    for (int Y = 0; Y < B.Height(); ++Y) {
        std::uint8_t* Row = B.ScanLine(Y);
        for (int I = 0; I < B.Width() * B.BytesPerPixel(); ++I) Row[I] = static_cast<std::uint8_t>(Random());
    }
}

void SetByte(TKEPBitmap& B, int X, int Y, int Byte, std::uint8_t Value) {
    B.ScanLine(Y)[X * B.BytesPerPixel() + Byte] = Value;
}

struct TRoutines {
    TPixelFormat Format;
    int N;
    void (*Reduce)(TKEPBitmap&);
    void (*Enlarge)(TKEPBitmap&);
};

const TRoutines AllRoutines[] = {
    {TPixelFormat::pf32bit, 2, Downsample2xBitmap32, Upsample2xBitmap32},
    {TPixelFormat::pf24bit, 2, Downsample2xBitmap24, Upsample2xBitmap24},
    {TPixelFormat::pf32bit, 3, Downsample3xBitmap32, Upsample3xBitmap32},
    {TPixelFormat::pf24bit, 3, Downsample3xBitmap24, Upsample3xBitmap24},
    {TPixelFormat::pf32bit, 4, Downsample4xBitmap32, Upsample4xBitmap32},
    {TPixelFormat::pf24bit, 4, Downsample4xBitmap24, Upsample4xBitmap24},
};

std::string Name(const TRoutines& R, int W, int H) {
    return std::to_string(R.N) + "x " + (R.Format == TPixelFormat::pf32bit ? "32" : "24") + "-bit " +
           std::to_string(W) + "x" + std::to_string(H);
}

// Sizes with and without remainders, and smaller than the factor in one direction.
std::vector<std::pair<int, int>> SizesFor(int N) {
    return {
        {N, N}, {2 * N + 1, 3 * N + 2}, {3 * N + 1, N}, {5, 5}, {N - 1, 7}, {7, N - 1}, {1, 1}, {4 * N, 1},
        {37, 9}};
}

} // namespace

// Block means with the remainder dropped, every byte (the fourth included), written to the
// top-left corner; partial blocks and everything outside the corner keep their bytes.
TEST(GuiRaster, ReduceWritesTruncatedBlockMeansIntoTheCorner) {
    for (const TRoutines& R : AllRoutines) {
        for (auto [W, H] : SizesFor(R.N)) {
            SCOPED_TRACE(Name(R, W, H));
            TKEPBitmap B(R.Format, W, H);
            FillRandom(B, static_cast<unsigned>(W * 31 + H));
            const TBytes Before = BytesOf(B);
            R.Reduce(B);
            const TBytes After = BytesOf(B);
            const int Bpp = B.BytesPerPixel();
            for (int Y = 0; Y < H; ++Y) {
                for (int X = 0; X < W; ++X) {
                    for (int K = 0; K < Bpp; ++K) {
                        int Expected = Before[Y][X * Bpp + K];
                        if (Y < H / R.N && X < W / R.N) {
                            int Sum = 0;
                            for (int J = 0; J < R.N; ++J)
                                for (int I = 0; I < R.N; ++I)
                                    Sum += Before[R.N * Y + J][(R.N * X + I) * Bpp + K];
                            Expected = Sum / (R.N * R.N);
                        }
                        ASSERT_EQ(After[Y][X * Bpp + K], Expected) << X << "," << Y << " byte " << K;
                    }
                }
            }
        }
    }
}

// Pixel replication of the corner, the whole pixel (fourth byte included), nothing
// interpolated; partial blocks keep their bytes.
TEST(GuiRaster, EnlargeReplicatesTheCornerInPlace) {
    for (const TRoutines& R : AllRoutines) {
        for (auto [W, H] : SizesFor(R.N)) {
            SCOPED_TRACE(Name(R, W, H));
            TKEPBitmap B(R.Format, W, H);
            FillRandom(B, static_cast<unsigned>(W * 17 + H));
            const TBytes Before = BytesOf(B);
            R.Enlarge(B);
            const TBytes After = BytesOf(B);
            const int Bpp = B.BytesPerPixel();
            const bool Whole = W / R.N > 0 && H / R.N > 0;
            for (int Y = 0; Y < H; ++Y) {
                for (int X = 0; X < W; ++X) {
                    const bool Inside = Whole && Y < R.N * (H / R.N) && X < R.N * (W / R.N);
                    for (int K = 0; K < Bpp; ++K) {
                        const int Expected =
                            Inside ? Before[Y / R.N][(X / R.N) * Bpp + K] : Before[Y][X * Bpp + K];
                        ASSERT_EQ(After[Y][X * Bpp + K], Expected) << X << "," << Y << " byte " << K;
                    }
                }
            }
            // Reducing the enlarged picture gives the corner back.
            R.Reduce(B);
            const TBytes Back = BytesOf(B);
            for (int Y = 0; Y < H / R.N; ++Y)
                for (int X = 0; X < (W / R.N) * Bpp; ++X) ASSERT_EQ(Back[Y][X], Before[Y][X]);
        }
    }
}

TEST(GuiRaster, SmallExamplesDropTheRemainder) {
    TKEPBitmap Two(TPixelFormat::pf32bit, 2, 2);
    SetByte(Two, 0, 0, 0, 1);
    SetByte(Two, 1, 0, 0, 1);
    SetByte(Two, 0, 1, 0, 1);
    SetByte(Two, 1, 1, 0, 2);
    Downsample2xBitmap32(Two);
    EXPECT_EQ(Two.ScanLine(0)[0], 1); // 5 div 4

    TKEPBitmap Three(TPixelFormat::pf24bit, 3, 3);
    for (int I = 0; I < 9; ++I) SetByte(Three, I % 3, I / 3, 2, static_cast<std::uint8_t>(I));
    Downsample3xBitmap24(Three);
    EXPECT_EQ(Three.ScanLine(0)[2], 4); // 36 div 9
}

// 8x drops the remainder twice: four 4x4 blocks summing to 31, 31, 31 and 35 reduce to 1, 1,
// 1 and 2, and those to 1, although the mean of all 64 values is 2.
TEST(GuiRaster, EightfoldChainTruncatesTwice) {
    TKEPBitmap B(TPixelFormat::pf32bit, 8, 8);
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) SetByte(B, X, Y, 0, 2);
    // Sum 32 per block; take one from three blocks, add three to the last: 31, 31, 31, 35.
    SetByte(B, 0, 0, 0, 1);
    SetByte(B, 4, 0, 0, 1);
    SetByte(B, 0, 4, 0, 1);
    SetByte(B, 4, 4, 0, 5);
    TKEPBitmap Copy(TPixelFormat::pf32bit, 8, 8);
    Copy.Assign(B.Image());
    DownsampleByFactor(B, TGuiAntiAlias::gaaLinear8x);
    EXPECT_EQ(B.ScanLine(0)[0], 1);
    DownsampleByFactor32(Copy, TGuiAntiAlias::gaaLinear8x);
    EXPECT_EQ(Copy.ScanLine(0)[0], 1);
}

// The chains run their passes in the stated order; the group box's 8x order is 2 then 4.
TEST(GuiRaster, FactorChainsRunTheirPassesInOrder) {
    struct TCase {
        TGuiAntiAlias AntiAlias;
        TFactorChainOrder Order;
        std::vector<int> Passes;
    };
    const TCase Cases[] = {
        {TGuiAntiAlias::gaaLinear2x, TFactorChainOrder::FourThenTwo, {2}},
        {TGuiAntiAlias::gaaLinear3x, TFactorChainOrder::FourThenTwo, {3}},
        {TGuiAntiAlias::gaaLinear4x, TFactorChainOrder::FourThenTwo, {4}},
        {TGuiAntiAlias::gaaLinear8x, TFactorChainOrder::FourThenTwo, {4, 2}},
        {TGuiAntiAlias::gaaLinear8x, TFactorChainOrder::TwoThenFour, {2, 4}},
        {TGuiAntiAlias::gaaLinear16x, TFactorChainOrder::FourThenTwo, {4, 4}},
        {TGuiAntiAlias::gaaLinear16x, TFactorChainOrder::TwoThenFour, {4, 4}},
    };
    for (const TCase& C : Cases) {
        for (TPixelFormat F : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
            const int Size = 48;
            TKEPBitmap Source(F, Size, Size);
            FillRandom(Source, 7);
            TKEPBitmap ExpectedDown(F, Size, Size), ExpectedUp(F, Size, Size), Down(F, Size, Size),
                Up(F, Size, Size);
            for (TKEPBitmap* B : {&ExpectedDown, &ExpectedUp, &Down, &Up}) {
                B->Assign(Source.Image());
                B->SetPixelFormat(F);
            }
            for (int N : C.Passes) DownsampleBitmap(ExpectedDown, N);
            for (int N : C.Passes) UpsampleBitmap(ExpectedUp, N);
            if (F == TPixelFormat::pf32bit) {
                DownsampleByFactor32(Down, C.AntiAlias, C.Order);
                UpsampleByFactor32(Up, C.AntiAlias, C.Order);
            } else {
                DownsampleByFactor(Down, C.AntiAlias, C.Order);
                UpsampleByFactor(Up, C.AntiAlias, C.Order);
            }
            EXPECT_EQ(BytesOf(Down), BytesOf(ExpectedDown)) << AntiAliasFactor(C.AntiAlias);
            EXPECT_EQ(BytesOf(Up), BytesOf(ExpectedUp)) << AntiAliasFactor(C.AntiAlias);
        }
    }
    // The two 8x orders really differ on this picture, so the order above is observable.
    TKEPBitmap A(TPixelFormat::pf32bit, 48, 48), B(TPixelFormat::pf32bit, 48, 48);
    FillRandom(A, 7);
    B.Assign(A.Image());
    DownsampleByFactor32(A, TGuiAntiAlias::gaaLinear8x, TFactorChainOrder::FourThenTwo);
    DownsampleByFactor32(B, TGuiAntiAlias::gaaLinear8x, TFactorChainOrder::TwoThenFour);
    EXPECT_NE(BytesOf(A), BytesOf(B));
}

TEST(GuiRaster, FailuresCarryTheirTexts) {
    TKEPBitmap Sixteen(TPixelFormat::pf16bit, 8, 8);
    for (int N : {2, 3, 4}) {
        try {
            DownsampleBitmap(Sixteen, N);
            ADD_FAILURE() << "no error";
        } catch (const EKEPError& E) {
            EXPECT_STREQ(E.what(), "not supported");
        }
        try {
            UpsampleBitmap(Sixteen, N);
            ADD_FAILURE() << "no error";
        } catch (const EKEPError& E) {
            EXPECT_STREQ(E.what(), "not supported");
        }
    }
    TKEPBitmap B(TPixelFormat::pf32bit, 8, 8);
    for (auto* Chain : {&UpsampleByFactor, &DownsampleByFactor, &UpsampleByFactor32, &DownsampleByFactor32}) {
        for (TGuiAntiAlias A : {TGuiAntiAlias::gaaNone, static_cast<TGuiAntiAlias>(17)}) {
            try {
                Chain(B, A, TFactorChainOrder::FourThenTwo);
                ADD_FAILURE() << "no error";
            } catch (const EKEPError& E) {
                EXPECT_STREQ(E.what(), "not yet supported");
            }
        }
    }
    // An enlarge routine of the other format stops with an assertion.
    TKEPBitmap TwentyFour(TPixelFormat::pf24bit, 8, 8);
    for (auto* Enlarge : {&Upsample2xBitmap32, &Upsample3xBitmap32, &Upsample4xBitmap32}) {
        try {
            Enlarge(TwentyFour);
            ADD_FAILURE() << "no assertion";
        } catch (const EKEPAssertion& E) {
            EXPECT_STREQ(E.what(), "Assertion fehlges");
            EXPECT_EQ(E.Module(), "Source\\GUI\\KEP_GuiCommon");
            EXPECT_GT(E.Line(), 0);
        }
    }
    EXPECT_THROW(Upsample2xBitmap24(B), EKEPAssertion);
    EXPECT_EQ(AntiAliasFactor(TGuiAntiAlias::gaaLinear16x), 16);
    EXPECT_EQ(AntiAliasFactor(TGuiAntiAlias::gaaNone), 1);
}

// The main window's panel (R = 5, line width 2, 4x) gets n = 11, 15 points; R = 4 gives 13;
// the group box's variant takes n from f * R = 20: 41, 45 points.
TEST(GuiRoundedOutline, PointCountsAndFirstPoints) {
    const TKEPRect Panel{0, 0, 400, 164}; // 100 x 41 at 4x
    const std::vector<TKEPPoint> P =
        BuildRoundedOutline(Panel, 5, 4, 2, TRoundedOutlineVariant::PanelPrecision);
    ASSERT_EQ(P.size(), 15u);
    // a = 1, b = 1, r = 20, theta = 36 degrees: v = (-20 cos 36, -20 sin 36) = (-16.18, -11.76).
    EXPECT_EQ(P[0], (TKEPPoint{1, 21}));
    EXPECT_EQ(P[1], (TKEPPoint{5, 9}));
    EXPECT_EQ(P[2], (TKEPPoint{21, 1}));
    EXPECT_EQ(P[6], (TKEPPoint{399, 21}));   // (C.Right - b, a + r)
    EXPECT_EQ(P[10], (TKEPPoint{379, 163})); // (C.Right - r - b, C.Bottom - b)
    EXPECT_EQ(P[14], P[0]);
    // The right arc mirrors the left one: v keeps rotating, (-16.18, -11.76) -> (16.18, -11.76) at i = 4.
    EXPECT_EQ(P[5], (TKEPPoint{395, 9}));

    EXPECT_EQ(BuildRoundedOutline(Panel, 4, 4, 2, TRoundedOutlineVariant::PanelPrecision).size(), 13u);

    const std::vector<TKEPPoint> G =
        BuildRoundedOutline({0, 0, 1248, 328}, 5, 4, 2, TRoundedOutlineVariant::GroupPrecision);
    ASSERT_EQ(G.size(), 45u);
    // theta = 9 degrees: v = (-19.754, -3.129): (1 + 20 - 19.754, 1 + 20 - 3.129).
    EXPECT_EQ(G[0], (TKEPPoint{1, 21}));
    EXPECT_EQ(G[1], (TKEPPoint{1, 18}));
    EXPECT_EQ(G[2], (TKEPPoint{2, 15}));
    EXPECT_EQ(G[10], (TKEPPoint{21, 1}));
    EXPECT_EQ(G[44], G[0]);
    // Line width 1: a = 0, b = 1.
    const std::vector<TKEPPoint> Thin =
        BuildRoundedOutline({0, 0, 88, 22}, 5, 1, 1, TRoundedOutlineVariant::PanelPrecision);
    ASSERT_EQ(Thin.size(), 15u); // n from R = 5 whatever the factor
    EXPECT_EQ(Thin[0], (TKEPPoint{0, 5}));
    EXPECT_EQ(Thin[6], (TKEPPoint{87, 5}));
}

TEST(GuiRoundedOutline, DegenerateRadiiGiveNoOutline) {
    for (int R : {-3, 0, 1})
        EXPECT_TRUE(
            BuildRoundedOutline({0, 0, 40, 40}, R, 4, 1, TRoundedOutlineVariant::PanelPrecision).empty())
            << R;
    EXPECT_TRUE(BuildRoundedOutline({0, 0, 40, 40}, 0, 4, 1, TRoundedOutlineVariant::GroupPrecision).empty());
    EXPECT_EQ(RoundedOutlineSegments(5), 11);
    EXPECT_EQ(RoundedOutlineSegments(20), 41);
    // Every point of a valid outline lies inside the clip rectangle.
    for (int R = 2; R < 30; ++R) {
        for (const TKEPPoint& Pt :
             BuildRoundedOutline({0, 0, 200, 100}, R, 1, 2, TRoundedOutlineVariant::PanelPrecision)) {
            EXPECT_GE(Pt.X, 0);
            EXPECT_LE(Pt.X, 200);
            EXPECT_GE(Pt.Y, 0);
            EXPECT_LE(Pt.Y, 100);
        }
    }
}

namespace {

// A control that paints itself in one colour and notes whether it was painted as part of
// another control's background.
template <class TBase> class TColoured : public TBase {
public:
    TColoured(QWidget* Parent, TColor C, int L, int T, int W, int H) : TBase(Parent) {
        this->SetColor(C);
        this->SetBounds(L, T, W, H);
    }
    int CopyPaints = 0;
    int Paints = 0;

protected:
    void Paint() override {
        ++Paints;
        CopyPaints += this->InPaintCopy();
        FillBackground(this->Canvas(), this->Color());
    }
};

using TColouredGraphic = TColoured<TKEPGraphicControl>;
using TColouredWindowed = TColoured<TKEPCustomControl>;

TColor PixelOf(TKEPBitmap& B, int X, int Y) {
    const std::uint8_t* Row = B.ScanLine(Y);
    return ColorFromRGB(Row[4 * X + 2], Row[4 * X + 1], Row[4 * X + 0]);
}

} // namespace

// What lies beneath: the parent's own painting, then the non-windowed siblings below the
// control, each in the paint-copy state; nothing above it, nothing windowed, nothing hidden.
TEST(GuiParentImage, CopyParentImageDrawsTheParentAndTheSiblingsBelow) {
    TColouredWindowed Parent(nullptr, 0x0000FF, 0, 0, 60, 40);
    auto* Below = new TColouredGraphic(&Parent, 0x00FF00, 0, 0, 20, 40);
    auto* Hidden = new TColouredGraphic(&Parent, 0x00FFFF, 0, 0, 60, 10);
    Hidden->hide();
    auto* WindowedBelow = new TColouredWindowed(&Parent, 0xFF00FF, 30, 0, 30, 40);
    auto* Control = new TColouredGraphic(&Parent, 0x000000, 10, 5, 40, 30);
    auto* Above = new TColouredGraphic(&Parent, 0xFFFFFF, 0, 0, 60, 40);
    TKEPBitmap B(TPixelFormat::pf32bit, 40, 30);
    B.Canvas().SetOrigin(3, 3); // replaced, not added to
    CopyParentImage(Control, B.Canvas());
    EXPECT_EQ(PixelOf(B, 0, 0), 0x00FF00u);   // parent (10, 5): on the sibling below
    EXPECT_EQ(PixelOf(B, 9, 29), 0x00FF00u);  // parent (19, 34)
    EXPECT_EQ(PixelOf(B, 10, 0), 0x0000FFu);  // parent (20, 5): the parent itself
    EXPECT_EQ(PixelOf(B, 39, 29), 0x0000FFu); // the windowed sibling is not part of it
    EXPECT_EQ(Below->CopyPaints, 1);
    EXPECT_EQ(Parent.CopyPaints, 1);
    EXPECT_EQ(Hidden->Paints + WindowedBelow->Paints + Above->Paints + Control->Paints, 0);
    EXPECT_FALSE(Parent.InPaintCopy());
    EXPECT_FALSE(Below->InPaintCopy());
    // The canvas's own state is as before.
    EXPECT_EQ(B.Canvas().Origin(), (TKEPPoint{3, 3}));
    EXPECT_EQ(B.Canvas().ClipRect(), (TKEPRect{-3, -3, 37, 27}));
    // Without a parent nothing is drawn.
    TColouredGraphic Orphan(nullptr, clRed, 0, 0, 4, 4);
    TKEPBitmap Untouched(TPixelFormat::pf32bit, 4, 4);
    FillBackground(Untouched.Canvas(), 0x123456);
    CopyParentImage(&Orphan, Untouched.Canvas());
    EXPECT_EQ(PixelOf(Untouched, 2, 2), 0x123456u);
}

// The parent alone, relative to the canvas's current origin: its own painting and all its
// non-windowed children except the control itself, wherever they lie in z-order.
TEST(GuiParentImage, PaintParentBackgroundIsRelativeAndSkipsTheControl) {
    TColouredWindowed Parent(nullptr, 0x0000FF, 0, 0, 60, 40);
    auto* Control = new TColouredWindowed(&Parent, 0x000000, 10, 5, 40, 30);
    new TColouredGraphic(&Parent, 0x00FF00, 0, 0, 20, 40); // above the control
    TKEPBitmap B(TPixelFormat::pf32bit, 50, 40);
    B.Canvas().SetOrigin(10, 10);
    PaintParentBackgroundOf(Control, B.Canvas());
    // Device = logical + (10 - 10, 10 - 5): parent (x, y) lands on (x, y + 5).
    EXPECT_EQ(PixelOf(B, 5, 20), 0x00FF00u);
    EXPECT_EQ(PixelOf(B, 30, 20), 0x0000FFu);
    EXPECT_EQ(PixelOf(B, 15, 20), 0x00FF00u); // where the control lies: it is not drawn
    EXPECT_EQ(Control->Paints, 0);
    EXPECT_EQ(B.Canvas().Origin(), (TKEPPoint{10, 10}));
}

namespace {

// A panel or group box that counts how often a control beneath copies its kept picture.
template <class TParent> class TCopyCountingParent : public TParent {
public:
    using TParent::TParent;
    bool DrawKeptPicture(TKEPCanvas& Canvas) override {
        ++Copies;
        return TParent::DrawKeptPicture(Canvas);
    }
    int Copies = 0;
};

struct TBeneathCase {
    const char* Name;
    bool GroupParent; // a group box, otherwise a panel
    bool Slider;      // a transparent slider, otherwise a transparent label
    TGuiAntiAlias AntiAlias;
};

class BeneathKeptPictures : public ::testing::TestWithParam<TBeneathCase> {};

constexpr TColor FaceOne = 0x30A050;
constexpr TColor FaceTwo = 0xA03090;
constexpr TColor SiblingOne = 0x2040C0;
constexpr TColor SiblingTwo = 0xC0C020;

// A transparent control over a parent that keeps its picture copies that picture only when
// the parent rendered it again, and never shows a stale background: a new face of the parent,
// a sibling coming under it, a change of that sibling and its leaving all show at once.
TEST_P(BeneathKeptPictures, CopiedOnlyAfterAChangeAndNeverStale) {
    const TBeneathCase& C = GetParam();
    std::unique_ptr<TKEPWidgetControl> Parent;
    int* Copies = nullptr;
    std::function<void(TColor)> SetFace;
    if (C.GroupParent) {
        auto G = std::make_unique<TCopyCountingParent<TGuiGroup>>();
        G->SetCaption("G");
        G->SetRadius(5);
        G->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        G->SetPanelColor(FaceOne);
        Copies = &G->Copies;
        SetFace = [P = G.get()](TColor Face) { P->SetPanelColor(Face); };
        Parent = std::move(G);
    } else {
        auto P = std::make_unique<TCopyCountingParent<TGuiPanel>>();
        P->SetRadius(5);
        P->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        P->SetPanelColor(FaceOne);
        Copies = &P->Copies;
        SetFace = [Panel = P.get()](TColor Face) { Panel->SetPanelColor(Face); };
        Parent = std::move(P);
    }
    Parent->SetBounds(0, 0, 120, 60);
    Parent->show();
    // Changes the control's own look (a caption, a position) without touching its right end.
    std::function<void(int)> ChangeOwnLook;
    TKEPWidgetControl* Control = nullptr;
    if (C.Slider) {
        auto* S = new TGuiSlider(Parent.get());
        S->SetAntiAlias(C.AntiAlias);
        S->SetTransparent(true);
        S->SetSlideColor(clBlack);
        S->SetPosition(0);
        ChangeOwnLook = [S](int Turn) { S->SetPosition(static_cast<float>(Turn % 3)); };
        Control = S;
    } else {
        auto* L = new TGuiLabel(Parent.get());
        L->SetAntiAlias(C.AntiAlias);
        L->SetTransparent(true);
        L->SetFont(TKEPFont("Tahoma", 10));
        ChangeOwnLook = [L](int Turn) { L->SetCaption(Turn % 2 ? "a" : "b"); };
        Control = L;
    }
    Control->SetBounds(40, 30, 50, 12);
    Control->show();
    // Inside the control's right end, clear of its border, bar and caption.
    auto Shown = [&] { return Parent->grab().toImage().pixel(40 + 45, 30 + 6); };
    EXPECT_EQ(Shown(), ColorToQColor(FaceOne).rgb());
    const int CopiesBefore = *Copies;
    for (int Turn = 1; Turn <= 4; ++Turn) {
        ChangeOwnLook(Turn);
        EXPECT_EQ(Shown(), ColorToQColor(FaceOne).rgb()) << "turn " << Turn;
    }
    EXPECT_EQ(*Copies, CopiesBefore) << "the parent's unchanged picture was copied again";

    SetFace(FaceTwo);
    EXPECT_EQ(Shown(), ColorToQColor(FaceTwo).rgb());

    // A sibling below the control, covering its right end.
    auto* Sibling = new TGuiLabel(Parent.get());
    Sibling->SetColor(SiblingOne);
    Sibling->SetBounds(80, 28, 20, 16);
    Sibling->lower();
    Sibling->show();
    EXPECT_EQ(Shown(), ColorToQColor(SiblingOne).rgb());
    Sibling->SetColor(SiblingTwo);
    EXPECT_EQ(Shown(), ColorToQColor(SiblingTwo).rgb());
    Sibling->hide();
    EXPECT_EQ(Shown(), ColorToQColor(FaceTwo).rgb());
    // Moved to where the parent draws something else: its outline at the right edge.
    Control->SetBounds(70, 30, 50, 12);
    const QImage Whole = Parent->grab().toImage();
    const QRgb Edge = Whole.pixel(119, 36);
    EXPECT_NE(Edge, ColorToQColor(FaceTwo).rgb());
    auto Fresh = [&] {
        for (auto* W : Parent->findChildren<TKEPWidgetControl*>()) W->Invalidate();
        return Parent->grab().toImage();
    };
    EXPECT_EQ(Whole, Fresh()) << "the moved control shows a picture that differs from a fresh render";
}

INSTANTIATE_TEST_SUITE_P(
    Controls, BeneathKeptPictures,
    ::testing::Values(TBeneathCase{"LabelOnPanel", false, false, TGuiAntiAlias::gaaLinear4x},
                      TBeneathCase{"LabelOnGroup", true, false, TGuiAntiAlias::gaaLinear4x},
                      TBeneathCase{"PlainLabelOnGroup", true, false, TGuiAntiAlias::gaaNone},
                      TBeneathCase{"SliderOnGroup", true, true, TGuiAntiAlias::gaaNone},
                      TBeneathCase{"SupersampledSliderOnPanel", false, true, TGuiAntiAlias::gaaLinear4x}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
