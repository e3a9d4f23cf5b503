#include "KEP_GuiCommon.h"

#include "KEP_GuiControl.h"
#include "KEP_Types.h"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr const char* ModulePath = "Source\\GUI\\KEP_GuiCommon";

// Block means of N x N blocks of BPP-byte pixels, written to the top-left corner. Rows ascend,
// so row r is written after rows N*r ... N*r+N-1 were read (N*r >= r); within a row, columns
// ascend and output column c lies at or before the first source column N*c.
template <int N, int BPP> void Reduce(TKEPBitmap& Bitmap) {
    const int OutW = Bitmap.PixelWidth() / N;
    const int OutH = Bitmap.PixelHeight() / N;
    if (OutW == 0 || OutH == 0) return;
    const std::uint8_t* Rows[N];
    for (int R = 0; R < OutH; ++R) {
        for (int K = 0; K < N; ++K) Rows[K] = Bitmap.ScanLine(N * R + K);
        std::uint8_t* Out = Bitmap.ScanLine(R);
        for (int C = 0; C < OutW; ++C) {
            for (int B = 0; B < BPP; ++B) {
                unsigned Sum = 0;
                for (int K = 0; K < N; ++K) {
                    const std::uint8_t* Src = Rows[K] + (N * C) * BPP + B;
                    for (int J = 0; J < N; ++J) Sum += Src[J * BPP];
                }
                Out[C * BPP + B] = static_cast<std::uint8_t>(Sum / (N * N)); // N = 2, 4: a shift
            }
        }
    }
}

// The four bytes of a 32-bit pixel spread into the four 16-bit lanes of a 64-bit word, so that
// up to 257 pixels can be summed per byte at once.
inline std::uint64_t Spread(std::uint32_t Pixel) {
    std::uint64_t X = Pixel;
    X = (X | (X << 16)) & 0x0000FFFF0000FFFFull;
    return (X | (X << 8)) & 0x00FF00FF00FF00FFull;
}

inline std::uint32_t Pack(std::uint64_t Lanes) {
    Lanes = (Lanes | (Lanes >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(Lanes | (Lanes >> 16));
}

#if defined(__SSE2__)
// Vertical sums of a 4-row stripe of four pixels, split into the even bytes (blue, red) and
// the odd bytes (green, fourth) of every pixel, each in a 16-bit lane: masks and shifts keep
// the work off the shuffle unit.
inline void SumStripe4(const std::uint8_t* const* Rows, int Offset, __m128i& Even, __m128i& Odd) {
    const __m128i Mask = _mm_set1_epi16(0x00FF);
    Even = _mm_setzero_si128();
    Odd = _mm_setzero_si128();
    for (int K = 0; K < 4; ++K) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Rows[K] + Offset));
        Even = _mm_add_epi16(Even, _mm_and_si128(V, Mask));
        Odd = _mm_add_epi16(Odd, _mm_srli_epi16(V, 8));
    }
}

// Two output pixels of 4x4 blocks (source pixels 8C ... 8C+7 of each row). All 32 source
// bytes of a row are read before the 8 output bytes (at or before them) are written.
inline void Reduce4BlockPair(const std::uint8_t* const* Rows, int C, std::uint8_t* Out) {
    __m128i Ea, Oa, Eb, Ob;
    SumStripe4(Rows, 32 * C, Ea, Oa);
    SumStripe4(Rows, 32 * C + 16, Eb, Ob);
    // Lanes 0-3: block a's pixels 0+2 and 1+3; lanes 4-7: block b's.
    __m128i E = _mm_add_epi16(_mm_unpacklo_epi64(Ea, Eb), _mm_unpackhi_epi64(Ea, Eb));
    __m128i O = _mm_add_epi16(_mm_unpacklo_epi64(Oa, Ob), _mm_unpackhi_epi64(Oa, Ob));
    E = _mm_srli_epi16(_mm_add_epi16(E, _mm_srli_epi64(E, 32)), 4);
    O = _mm_srli_epi16(_mm_add_epi16(O, _mm_srli_epi64(O, 32)), 4);
    // 32-bit lanes 0 and 2 now hold the two pixels: blue | green << 8 | red << 16 | fourth << 24.
    const __m128i P = _mm_or_si128(E, _mm_slli_epi16(O, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + 8 * C), _mm_shuffle_epi32(P, _MM_SHUFFLE(3, 1, 2, 0)));
}

// One output pixel of a 4x4 block (source pixels 4C ... 4C+3).
inline void Reduce4Block(const std::uint8_t* const* Rows, int C, std::uint8_t* Out) {
    __m128i E, O;
    SumStripe4(Rows, 16 * C, E, O);
    E = _mm_add_epi16(E, _mm_srli_si128(E, 8));
    O = _mm_add_epi16(O, _mm_srli_si128(O, 8));
    E = _mm_srli_epi16(_mm_add_epi16(E, _mm_srli_epi64(E, 32)), 4);
    O = _mm_srli_epi16(_mm_add_epi16(O, _mm_srli_epi64(O, 32)), 4);
    const int Result = _mm_cvtsi128_si32(_mm_or_si128(E, _mm_slli_epi16(O, 8)));
    std::memcpy(Out + 4 * C, &Result, 4);
}
#endif

// The 32-bit form: the same means, four bytes at a time.
template <int N> void Reduce32(TKEPBitmap& Bitmap) {
    const int OutW = Bitmap.PixelWidth() / N;
    const int OutH = Bitmap.PixelHeight() / N;
    if (OutW == 0 || OutH == 0) return;
    const std::uint8_t* Rows[N];
    for (int R = 0; R < OutH; ++R) {
        for (int K = 0; K < N; ++K) Rows[K] = Bitmap.ScanLine(N * R + K);
        std::uint8_t* Out = Bitmap.ScanLine(R);
#if defined(__SSE2__)
        if constexpr (N == 4) {
            int C = 0;
            for (; 2 * C + 1 < OutW; ++C) Reduce4BlockPair(Rows, C, Out);
            if (2 * C < OutW) Reduce4Block(Rows, 2 * C, Out);
            continue;
        }
#endif
        for (int C = 0; C < OutW; ++C) {
            std::uint64_t Sum = 0;
            for (int K = 0; K < N; ++K) {
                for (int J = 0; J < N; ++J) {
                    std::uint32_t Pixel;
                    std::memcpy(&Pixel, Rows[K] + 4 * (N * C + J), 4);
                    Sum += Spread(Pixel);
                }
            }
            std::uint64_t Mean;
            if constexpr (N == 2) {
                Mean = (Sum >> 2) & 0x00FF00FF00FF00FFull;
            } else if constexpr (N == 4) {
                Mean = (Sum >> 4) & 0x00FF00FF00FF00FFull;
            } else {
                Mean = 0;
                for (int Lane = 0; Lane < 4; ++Lane)
                    Mean |= (((Sum >> (16 * Lane)) & 0xFFFFu) / (N * N)) << (16 * Lane);
            }
            const std::uint32_t Result = Pack(Mean);
            std::memcpy(Out + 4 * C, &Result, 4);
        }
    }
}

// Pixel replication of the top-left corner, rows and columns descending, so that no source
// pixel is overwritten before it is read.
template <int N, int BPP> void Enlarge(TKEPBitmap& Bitmap) {
    const int InW = Bitmap.PixelWidth() / N;
    const int InH = Bitmap.PixelHeight() / N;
    if (InW == 0 || InH == 0) return;
    std::uint8_t* Rows[N];
    for (int R = InH - 1; R >= 0; --R) {
        const std::uint8_t* Src = Bitmap.ScanLine(R);
        for (int K = 0; K < N; ++K) Rows[K] = Bitmap.ScanLine(N * R + K);
        for (int C = InW - 1; C >= 0; --C) {
            std::uint8_t Pixel[BPP];
            std::memcpy(Pixel, Src + C * BPP, BPP);
            for (int K = 0; K < N; ++K) {
                std::uint8_t* Dst = Rows[K] + (N * C) * BPP;
                for (int J = 0; J < N; ++J) std::memcpy(Dst + J * BPP, Pixel, BPP);
            }
        }
    }
}

// Enlarge after asserting the pixel format that matches the pixel width.
template <int N, int BPP> void EnlargeChecked(TKEPBitmap& Bitmap) {
    constexpr TPixelFormat Format = BPP == 4 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    KepAssert(Bitmap.PixelFormat() == Format, ModulePath, __LINE__);
    Enlarge<N, BPP>(Bitmap);
}

using TRoutine = void (*)(TKEPBitmap&);

struct TChain {
    TRoutine First = nullptr;
    TRoutine Second = nullptr;
};

TChain ChainFor(TGuiAntiAlias AntiAlias, TFactorChainOrder Order, TRoutine By2, TRoutine By3, TRoutine By4) {
    switch (AntiAlias) {
    case TGuiAntiAlias::gaaLinear2x:
        return {By2, nullptr};
    case TGuiAntiAlias::gaaLinear3x:
        return {By3, nullptr};
    case TGuiAntiAlias::gaaLinear4x:
        return {By4, nullptr};
    case TGuiAntiAlias::gaaLinear8x:
        return Order == TFactorChainOrder::FourThenTwo ? TChain{By4, By2} : TChain{By2, By4};
    case TGuiAntiAlias::gaaLinear16x:
        return {By4, By4};
    case TGuiAntiAlias::gaaNone:
        break;
    }
    throw EKEPError("not yet supported");
}

// The 24-bit and the 32-bit routine of one block size.
struct TFormatRoutines {
    TRoutine Bits24;
    TRoutine Bits32;
};

// The routine of the bitmap's format for BlockSize 2, 3 or 4 (Routines in that order).
void RunForFormat(TKEPBitmap& Bitmap, int BlockSize, const TFormatRoutines (&Routines)[3]) {
    const TPixelFormat F = Bitmap.PixelFormat();
    if (F != TPixelFormat::pf24bit && F != TPixelFormat::pf32bit) throw EKEPError("not supported");
    if (BlockSize < 2 || BlockSize > 4) {
        KepAssert(false, ModulePath, __LINE__, "block size");
        return;
    }
    const TFormatRoutines& R = Routines[BlockSize - 2];
    (F == TPixelFormat::pf32bit ? R.Bits32 : R.Bits24)(Bitmap);
}

void RunChain(TKEPBitmap& Bitmap, const TChain& Chain) {
    Chain.First(Bitmap);
    if (Chain.Second != nullptr) Chain.Second(Bitmap);
}

void Down2(TKEPBitmap& B) { DownsampleBitmap(B, 2); }
void Down3(TKEPBitmap& B) { DownsampleBitmap(B, 3); }
void Down4(TKEPBitmap& B) { DownsampleBitmap(B, 4); }
void Up2(TKEPBitmap& B) { UpsampleBitmap(B, 2); }
void Up3(TKEPBitmap& B) { UpsampleBitmap(B, 3); }
void Up4(TKEPBitmap& B) { UpsampleBitmap(B, 4); }

// Banker's rounding, as the rest of the drawing code rounds.
int Nearest(double Value) { return static_cast<int>(std::nearbyint(Value)); }

} // namespace

int AntiAliasFactor(TGuiAntiAlias Value) {
    switch (Value) {
    case TGuiAntiAlias::gaaNone:
        return 1;
    case TGuiAntiAlias::gaaLinear2x:
        return 2;
    case TGuiAntiAlias::gaaLinear3x:
        return 3;
    case TGuiAntiAlias::gaaLinear4x:
        return 4;
    case TGuiAntiAlias::gaaLinear8x:
        return 8;
    case TGuiAntiAlias::gaaLinear16x:
        return 16;
    }
    return 1;
}

void Downsample2xBitmap32(TKEPBitmap& Bitmap) { Reduce32<2>(Bitmap); }
void Downsample2xBitmap24(TKEPBitmap& Bitmap) { Reduce<2, 3>(Bitmap); }
void Downsample3xBitmap32(TKEPBitmap& Bitmap) { Reduce32<3>(Bitmap); }
void Downsample3xBitmap24(TKEPBitmap& Bitmap) { Reduce<3, 3>(Bitmap); }
void Downsample4xBitmap32(TKEPBitmap& Bitmap) { Reduce32<4>(Bitmap); }
void Downsample4xBitmap24(TKEPBitmap& Bitmap) { Reduce<4, 3>(Bitmap); }

void Upsample2xBitmap32(TKEPBitmap& Bitmap) { EnlargeChecked<2, 4>(Bitmap); }
void Upsample2xBitmap24(TKEPBitmap& Bitmap) { EnlargeChecked<2, 3>(Bitmap); }
void Upsample3xBitmap32(TKEPBitmap& Bitmap) { EnlargeChecked<3, 4>(Bitmap); }
void Upsample3xBitmap24(TKEPBitmap& Bitmap) { EnlargeChecked<3, 3>(Bitmap); }
void Upsample4xBitmap32(TKEPBitmap& Bitmap) { EnlargeChecked<4, 4>(Bitmap); }
void Upsample4xBitmap24(TKEPBitmap& Bitmap) { EnlargeChecked<4, 3>(Bitmap); }

void DownsampleBitmap(TKEPBitmap& Bitmap, int BlockSize) {
    static constexpr TFormatRoutines Routines[] = {{Downsample2xBitmap24, Downsample2xBitmap32},
                                                   {Downsample3xBitmap24, Downsample3xBitmap32},
                                                   {Downsample4xBitmap24, Downsample4xBitmap32}};
    RunForFormat(Bitmap, BlockSize, Routines);
}

void UpsampleBitmap(TKEPBitmap& Bitmap, int BlockSize) {
    static constexpr TFormatRoutines Routines[] = {{Upsample2xBitmap24, Upsample2xBitmap32},
                                                   {Upsample3xBitmap24, Upsample3xBitmap32},
                                                   {Upsample4xBitmap24, Upsample4xBitmap32}};
    RunForFormat(Bitmap, BlockSize, Routines);
}

void UpsampleByFactor(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias, TFactorChainOrder Order) {
    RunChain(Bitmap, ChainFor(AntiAlias, Order, Up2, Up3, Up4));
}

void DownsampleByFactor(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias, TFactorChainOrder Order) {
    RunChain(Bitmap, ChainFor(AntiAlias, Order, Down2, Down3, Down4));
}

void UpsampleByFactor32(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias, TFactorChainOrder Order) {
    RunChain(Bitmap, ChainFor(AntiAlias, Order, Upsample2xBitmap32, Upsample3xBitmap32, Upsample4xBitmap32));
}

void DownsampleByFactor32(TKEPBitmap& Bitmap, TGuiAntiAlias AntiAlias, TFactorChainOrder Order) {
    RunChain(Bitmap,
             ChainFor(AntiAlias, Order, Downsample2xBitmap32, Downsample3xBitmap32, Downsample4xBitmap32));
}

namespace {

// Paint-copy state of a widget for the duration of a scope, left also when an error passes.
class TPaintCopyScope {
public:
    explicit TPaintCopyScope(QWidget* Widget) : FControl(dynamic_cast<TKEPWidgetControl*>(Widget)) {
        if (FControl != nullptr) FControl->EnterPaintCopy();
    }
    ~TPaintCopyScope() {
        if (FControl != nullptr) FControl->LeavePaintCopy();
    }
    TPaintCopyScope(const TPaintCopyScope&) = delete;
    TPaintCopyScope& operator=(const TPaintCopyScope&) = delete;

private:
    TKEPWidgetControl* FControl;
};

// Saves the canvas's drawing state and restores it at the end of the scope.
class TSavedState {
public:
    explicit TSavedState(TKEPCanvas& Canvas) : FCanvas(Canvas) { FCanvas.SaveState(); }
    ~TSavedState() { FCanvas.RestoreState(); }
    TSavedState(const TSavedState&) = delete;
    TSavedState& operator=(const TSavedState&) = delete;

private:
    TKEPCanvas& FCanvas;
};

TKEPRect BoundsOf(const QWidget* W) { return {W->x(), W->y(), W->x() + W->width(), W->y() + W->height()}; }

// The parent's background and own painting, without any child.
void RenderParentSurface(QWidget* Parent, TKEPCanvas& Canvas) {
    // A control that keeps its picture draws it directly, without the toolkit's render pass
    // over the parent and its children.
    if (auto* Control = dynamic_cast<TKEPWidgetControl*>(Parent);
        Control != nullptr && Control->DrawKeptPicture(Canvas))
        return;
    QPainter& P = Canvas.BeginQtPainting();
    if (!P.isActive()) return;
    Parent->render(&P, QPoint(0, 0), QRegion(), QWidget::DrawWindowBackground);
}

void RenderChild(QWidget* Child, TKEPCanvas& Canvas) {
    QPainter& P = Canvas.BeginQtPainting();
    if (!P.isActive()) return;
    Child->render(&P, QPoint(0, 0), QRegion(), QWidget::RenderFlags());
}

} // namespace

void CopyParentImage(QWidget* Control, TKEPCanvas& Canvas) {
    if (Control == nullptr) return;
    QWidget* Parent = Control->parentWidget();
    if (Parent == nullptr) return;
    TPaintCopyScope ParentCopy(Parent);
    {
        TSavedState Saved(Canvas);
        Canvas.SetOrigin(-Control->x(), -Control->y());
        Canvas.SetClipRect({0, 0, Parent->width(), Parent->height()});
        RenderParentSurface(Parent, Canvas);
    }
    const TKEPRect Own = BoundsOf(Control);
    for (QObject* Object : Parent->children()) {
        if (Object == Control) break;
        auto* Child = qobject_cast<QWidget*>(Object);
        if (Child == nullptr || Child->isWindow() || Child->isHidden() || !IsNonWindowedControl(Child))
            continue;
        if (!BoundsOf(Child).Intersects(Own)) continue;
        TPaintCopyScope ChildCopy(Child);
        TSavedState Saved(Canvas);
        Canvas.SetOrigin(Child->x() - Control->x(), Child->y() - Control->y());
        Canvas.SetClipRect({0, 0, Child->width(), Child->height()});
        RenderChild(Child, Canvas);
    }
}

void PaintParentBackgroundOf(QWidget* Control, TKEPCanvas& Canvas) {
    if (Control == nullptr) return;
    QWidget* Parent = Control->parentWidget();
    if (Parent == nullptr) return;
    TSavedState Saved(Canvas);
    const TKEPPoint O = Canvas.Origin();
    Canvas.SetOrigin(O.X - Control->x(), O.Y - Control->y());
    Canvas.SetClipRect({0, 0, Parent->width(), Parent->height()});
    RenderParentSurface(Parent, Canvas);
    // The full paint of the parent also draws its non-windowed children; the control itself
    // is left out, since it is the one being drawn. Children that do not overlap the control
    // cannot reach its picture and are not drawn at all.
    const TKEPRect Own = BoundsOf(Control);
    for (QObject* Object : Parent->children()) {
        auto* Child = qobject_cast<QWidget*>(Object);
        if (Child == nullptr || Child == Control || Child->isWindow() || Child->isHidden() ||
            !IsNonWindowedControl(Child) || !BoundsOf(Child).Intersects(Own))
            continue;
        TSavedState ChildSaved(Canvas);
        const TKEPPoint PO = Canvas.Origin();
        Canvas.SetOrigin(PO.X + Child->x(), PO.Y + Child->y());
        Canvas.IntersectClipRect({0, 0, Child->width(), Child->height()});
        RenderChild(Child, Canvas);
    }
}

int RoundedOutlineSegments(double Rn) {
    if (!(Rn > 1.0)) return 0;
    const int N = Nearest(2.0 / std::asin(1.0 / Rn)) + 1;
    return N > 1 ? N : 0;
}

std::vector<TKEPPoint> BuildRoundedOutline(const TKEPRect& ClipRect, int Radius, int Factor, int LineWidth,
                                           TRoundedOutlineVariant Variant) {
    const bool Group = Variant == TRoundedOutlineVariant::GroupPrecision;
    const int N = RoundedOutlineSegments(Group ? static_cast<double>(Factor) * Radius : Radius);
    std::vector<TKEPPoint> P;
    if (N <= 1) return P;
    P.resize(static_cast<std::size_t>(N) + 4);
    const int R = Factor * Radius;
    const int A = LineWidth / 2;
    const int B = (LineWidth + 1) / 2;
    const int Right = ClipRect.Right;
    const int Bottom = ClipRect.Bottom;

    // The rotating vector; kept in the variant's precision.
    double Vx = -R;
    double Vy = 0;
    float FVx = static_cast<float>(-R);
    float FVy = 0;
    const double Theta = 2.0 * M_PI / (N - 1);
    const double SinD = std::sin(Theta);
    const double CosD = std::cos(Theta);
    const float FTheta = 2.0f * static_cast<float>(M_PI) / static_cast<float>(N - 1);
    const float SinF = std::sin(FTheta);
    const float CosF = std::cos(FTheta);
    auto Rotate = [&] {
        if (Group) {
            const float X = FVx * CosF - FVy * SinF;
            const float Y = FVx * SinF + FVy * CosF;
            FVx = X;
            FVy = Y;
            Vx = FVx;
            Vy = FVy;
        } else {
            const double X = Vx * CosD - Vy * SinD;
            const double Y = Vx * SinD + Vy * CosD;
            Vx = static_cast<float>(X);
            Vy = Y;
        }
    };
    auto At = [&](int Index, double X, double Y) {
        P[static_cast<std::size_t>(Index)] = {Nearest(X), Nearest(Y)};
    };

    P[0] = {A, A + R};
    for (int I = 1; I <= N / 4 - 1; ++I) {
        Rotate();
        At(I, A + R + Vx, A + R + Vy);
    }
    P[static_cast<std::size_t>(N / 4)] = {A + R, A};
    for (int I = N / 4; I <= N / 2 - 1; ++I) {
        Rotate();
        At(I + 1, Right - R - B + Vx, A + R + Vy);
    }
    P[static_cast<std::size_t>(N / 2 + 1)] = {Right - B, A + R};
    for (int I = N / 2; I <= (3 * N) / 4 - 1; ++I) {
        Rotate();
        At(I + 2, Right - R - B + Vx, Bottom - B - R + Vy);
    }
    P[static_cast<std::size_t>((3 * N) / 4 + 2)] = {Right - R - B, Bottom - B};
    for (int I = (3 * N) / 4; I <= N - 1; ++I) {
        Rotate();
        At(I + 3, A + R + Vx, Bottom - B - R + Vy);
    }
    P[static_cast<std::size_t>(N + 3)] = {A, A + R};
    return P;
}

void FillBackground(TKEPCanvas& Canvas, TColor Color) {
    Canvas.Brush().Style = TBrushStyle::bsSolid;
    Canvas.Brush().Color = Color;
    Canvas.FillRect(Canvas.ClipRect());
}

namespace {

// The whole device pixel ratio of a control's picture (1 for anything else).
int WholeRatio(double Ratio) {
    const double Whole = std::round(Ratio);
    return Whole >= 2 && std::fabs(Ratio - Whole) < 1e-9 ? static_cast<int>(Whole) : 1;
}

// Copies the device pixels of From into the top-left corner of To, both 32-bit, row by row
// (no scaling, whatever the two bitmaps' ratios).
void CopyRows(const TKEPBitmap& From, TKEPBitmap& To) {
    const int Rows = std::min(From.PixelHeight(), To.PixelHeight());
    const int Columns = std::min(From.PixelWidth(), To.PixelWidth());
    if (Rows <= 0 || Columns <= 0 || From.BytesPerPixel() != 4 || To.BytesPerPixel() != 4) return;
    for (int Y = 0; Y < Rows; ++Y)
        std::memcpy(To.ScanLine(Y), From.ScanLine(Y), static_cast<std::size_t>(Columns) * 4);
}

} // namespace

void ResetDrawingState(TKEPCanvas& Canvas) {
    Canvas.Pen() = TKEPPen{};
    Canvas.Brush() = TKEPBrush{};
    Canvas.Font() = TKEPFont{};
    Canvas.SetCopyMode(TCopyMode::cmSrcCopy);
    Canvas.MoveTo(0, 0);
}

void RenderSupersampled(const TSupersampleRender& Render, TKEPBitmap& Target,
                        const std::function<void(TKEPCanvas&)>& PaintBackground,
                        const std::function<void(TKEPBitmap&)>& Draw) {
    if (Render.Control == nullptr || Render.Control->width() <= 0 || Render.Control->height() <= 0) return;
    TKEPCanvas& Canvas = Target.Canvas();
    TCanvasLock Lock(Canvas);
    if (Render.SetTargetBrush) {
        Canvas.Brush().Color = Render.Color;
        Canvas.Brush().Style = TBrushStyle::bsSolid;
    }
    if (Render.AntiAlias != TGuiAntiAlias::gaaNone) {
        const int F = AntiAliasFactor(Render.AntiAlias);
        // At Target's device pixel ratio, so that the reduction by F yields Target's pixels.
        const bool Covered = !Render.Transparent || Render.Beneath != nullptr;
        std::unique_ptr<TKEPBitmap> Fresh;
        if (!Covered || Render.Scratch == nullptr || Render.Scratch->PixelFormat() != TPixelFormat::pf32bit)
            Fresh = std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit);
        TKEPBitmap& Large = Fresh != nullptr ? *Fresh : *Render.Scratch;
        // A kept bitmap's canvas starts like a fresh one's: Draw may rely on the defaults.
        if (Fresh == nullptr) ResetDrawingState(Large.Canvas());
        Large.SetDevicePixelRatio(Target.DevicePixelRatio());
        Large.SetSize(Target.Width() * F, Target.Height() * F);
        TKEPCanvas& LargeCanvas = Large.Canvas();
        if (Render.ScaleFont) {
            LargeCanvas.Font() = Canvas.Font();
            LargeCanvas.Font().SetSize(Canvas.Font().Size() * F);
        }
        if (Render.Transparent) {
            if (Render.Beneath != nullptr)
                LargeCanvas.Draw(0, 0, *Render.Beneath);
            else
                CopyParentImage(Render.Control, LargeCanvas);
            UpsampleByFactor32(Large, Render.AntiAlias);
        } else {
            FillBackground(LargeCanvas, Render.Color);
        }
        Draw(Large);
        DownsampleByFactor32(Large, Render.AntiAlias);
        Canvas.Draw(0, 0, Large);
    } else if (const int R = WholeRatio(Target.DevicePixelRatio());
               R > 1 && (!Render.Transparent || Render.Beneath != nullptr)) {
        // On a HiDPI screen the design is drawn at R times its size on device pixels, as the
        // supersampled step draws it at the factor before reducing: pens and edges then fall
        // on the device pixels the design puts them on (a canvas scaled by the screen would
        // place odd pens half a logical pixel off).
        TKEPBitmap Large(TPixelFormat::pf32bit);
        Large.SetSize(Target.Width() * R, Target.Height() * R);
        TKEPCanvas& LargeCanvas = Large.Canvas();
        if (Render.ScaleFont) {
            LargeCanvas.Font() = Canvas.Font();
            LargeCanvas.Font().SetSize(Canvas.Font().Size() * R);
        }
        if (Render.Transparent)
            CopyRows(*Render.Beneath, Large);
        else
            FillBackground(LargeCanvas, Render.Color);
        Draw(Large);
        CopyRows(Large, Target);
    } else {
        if (Render.Transparent && Render.Beneath != nullptr)
            Canvas.Draw(0, 0, *Render.Beneath);
        else if (Render.Transparent)
            PaintBackground(Canvas);
        else
            FillBackground(Canvas, Render.Color);
        Draw(Target);
    }
}

TBeneathCache::TBeneathCache()
    : FPicture(std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit)),
      FFresh(std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit)) {}

TBeneathCache::~TBeneathCache() = default;

TBeneathCache::TSignature TBeneathCache::SignatureOf(QWidget* Control, double Ratio,
                                                     TBeneathSiblings Siblings) {
    QWidget* Parent = Control->parentWidget();
    auto* Surface = dynamic_cast<TKEPWidgetControl*>(Parent);
    if (Surface == nullptr) return {};
    const TKEPRect Own = BoundsOf(Control);
    for (QObject* Object : Parent->children()) {
        if (Object == Control) {
            if (Siblings == TBeneathSiblings::Below) break;
            continue;
        }
        auto* Child = qobject_cast<QWidget*>(Object);
        if (Child == nullptr || Child->isWindow() || Child->isHidden() || !IsNonWindowedControl(Child))
            continue;
        if (BoundsOf(Child).Intersects(Own)) return {};
    }
    const std::uint64_t Version = Surface->KeptPictureVersion();
    if (Version == 0) return {};
    return {Parent, Version, Own, Parent->width(), Parent->height(), Ratio};
}

bool TBeneathCache::Refresh(QWidget* Control, double Ratio, TBeneathSiblings Siblings,
                            const std::function<void(TKEPCanvas&)>& Capture) {
    const TSignature Signature = SignatureOf(Control, Ratio, Siblings);
    if (FValid && Signature.Version != 0 && Signature == FSignature &&
        FPicture->Width() == Control->width() && FPicture->Height() == Control->height())
        return false;
    const bool Changed = Refresh(Control->width(), Control->height(), Ratio, Capture);
    FSignature = Signature;
    return Changed;
}

bool TBeneathCache::Refresh(int Width, int Height, double Ratio,
                            const std::function<void(TKEPCanvas&)>& Capture) {
    FSignature = {};
    if (Width <= 0 || Height <= 0) return !FValid;
    FFresh->SetDevicePixelRatio(Ratio);
    FFresh->SetSize(Width, Height);
    // Every pixel is drawn first: a reused bitmap must not leak its former picture into a
    // capture that leaves parts untouched (a parent smaller than the control).
    FillBackground(FFresh->Canvas(), clBlack);
    Capture(FFresh->Canvas());
    const bool Changed = !FValid || FFresh->DevicePixelRatio() != FPicture->DevicePixelRatio() ||
                         FFresh->Image() != FPicture->Image();
    std::swap(FPicture, FFresh);
    FValid = true;
    return Changed;
}
