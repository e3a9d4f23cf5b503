#include "KEP_PlatformBitmap.h"

#include "KEP_Types.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

QImage::Format QtFormat(TPixelFormat Format) {
    switch (Format) {
    case TPixelFormat::pf16bit:
        return QImage::Format_RGB16;
    case TPixelFormat::pf24bit:
        return QImage::Format_BGR888;
    case TPixelFormat::pfDevice:
    case TPixelFormat::pf32bit:
        break;
    }
    return QImage::Format_RGB32;
}

// A null QImage reports no format, so the format travels beside an empty picture.
TPixelFormat FormatOf(QImage::Format Format) {
    switch (Format) {
    case QImage::Format_RGB16:
        return TPixelFormat::pf16bit;
    case QImage::Format_BGR888:
        return TPixelFormat::pf24bit;
    default:
        return TPixelFormat::pf32bit;
    }
}

// Pixel memory. Supersampling bitmaps of several megabytes are created and freed on every
// paint, and fresh pages from the system cost a page fault and a clearing each; so the last
// two large blocks freed on a thread are kept and handed out again as they are (a new large
// bitmap may therefore show an earlier picture; every user draws all of it first). Small
// blocks come zeroed from the allocator.
constexpr std::size_t HeaderBytes = 64; // keeps the pixels 64-byte aligned after the capacity
constexpr std::size_t MinRecycledBytes = std::size_t{1} << 20;
constexpr std::size_t MaxRecycledBytes = std::size_t{64} << 20;
constexpr std::size_t MaxRecycledBlocks = 2;

struct TBlockCache {
    void* Free[MaxRecycledBlocks] = {};
    TBlockCache() = default;
    TBlockCache(const TBlockCache&) = delete;
    TBlockCache& operator=(const TBlockCache&) = delete;
    ~TBlockCache();
};

// Bitmaps that outlive the cache (static ones, destroyed after the thread's own objects) free
// their memory directly.
thread_local bool BlockCacheGone = false;
thread_local TBlockCache BlockCache;

TBlockCache::~TBlockCache() {
    BlockCacheGone = true;
    for (void* Block : Free) std::free(Block);
}

std::size_t CapacityOf(const void* Block) {
    std::size_t Capacity;
    std::memcpy(&Capacity, Block, sizeof Capacity);
    return Capacity;
}

void* TakeBlock(std::size_t Bytes) {
    if (!BlockCacheGone && Bytes >= MinRecycledBytes) {
        for (void*& Slot : BlockCache.Free) {
            if (Slot == nullptr) continue;
            const std::size_t Capacity = CapacityOf(Slot);
            if (Capacity < Bytes || Capacity / 2 > Bytes) continue;
            void* Block = Slot;
            Slot = nullptr;
            return Block;
        }
    }
    void* Block = std::calloc(Bytes + HeaderBytes, 1);
    if (Block != nullptr) std::memcpy(Block, &Bytes, sizeof Bytes);
    return Block;
}

void GiveBlock(void* Block) {
    const std::size_t Capacity = CapacityOf(Block);
    if (BlockCacheGone || Capacity < MinRecycledBytes || Capacity > MaxRecycledBytes) {
        std::free(Block);
        return;
    }
    void*& Oldest = BlockCache.Free[0];
    std::free(Oldest);
    for (std::size_t I = 0; I + 1 < MaxRecycledBlocks; ++I) BlockCache.Free[I] = BlockCache.Free[I + 1];
    BlockCache.Free[MaxRecycledBlocks - 1] = Block;
}

// A picture of the given size; a size that cannot be allocated gives an empty picture.
QImage NewImage(int Width, int Height, QImage::Format Format) {
    if (Width <= 0 || Height <= 0) return QImage(0, 0, Format);
    const auto Depth = static_cast<std::size_t>(QImage::toPixelFormat(Format).bitsPerPixel());
    const std::size_t RowBytes = ((static_cast<std::size_t>(Width) * Depth / 8) + 3) & ~std::size_t{3};
    if (RowBytes > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RowBytes * static_cast<std::size_t>(Height) > (std::size_t{1} << 34))
        return QImage(0, 0, Format);
    void* Block = TakeBlock(RowBytes * static_cast<std::size_t>(Height));
    if (Block == nullptr) return QImage(0, 0, Format);
    return QImage(
        static_cast<uchar*>(Block) + HeaderBytes, Width, Height, static_cast<qsizetype>(RowBytes), Format,
        [](void* Info) { GiveBlock(Info); }, Block);
}

// Device pixels for Size logical pixels at Ratio (1e-9 absorbs the rounding of 1.5 * 2 etc.).
int DevicePixels(int Size, double Ratio) {
    if (Ratio == 1.0) return Size;
    return static_cast<int>(std::ceil(static_cast<double>(Size) * Ratio - 1e-9));
}

} // namespace

TKEPBitmap::TKEPBitmap(TPixelFormat Format, int Width, int Height)
    : FImage(NewImage(Width, Height, QtFormat(Format))), FCanvas(new TKEPCanvas(*this)),
      FFormat(QtFormat(Format)), FWidth(FImage.width()), FHeight(FImage.height()) {}

TKEPBitmap::~TKEPBitmap() { FCanvas->Release(); }

void TKEPBitmap::SetSize(int NewWidth, int NewHeight) {
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    const int PixelW = DevicePixels(NewWidth, FRatio);
    const int PixelH = DevicePixels(NewHeight, FRatio);
    if (NewWidth == FWidth && NewHeight == FHeight && PixelW == FImage.width() && PixelH == FImage.height() &&
        FImage.devicePixelRatio() == FRatio)
        return;
    FCanvas->Release();
    QImage Resized = NewImage(PixelW, PixelH, FFormat);
    if (!Resized.isNull()) {
        Resized.fill(ColorToQColor(FCanvas->Brush().Color));
        if (FImage.devicePixelRatio() == FRatio) {
            const int W = std::min(PixelW, FImage.width());
            const int H = std::min(PixelH, FImage.height());
            const auto Bytes = static_cast<std::size_t>(W) * static_cast<std::size_t>(Resized.depth() / 8);
            for (int Y = 0; Y < H; ++Y) std::memcpy(Resized.scanLine(Y), FImage.constScanLine(Y), Bytes);
        }
        Resized.setDevicePixelRatio(FRatio);
        FWidth = NewWidth;
        FHeight = NewHeight;
    } else {
        FWidth = 0;
        FHeight = 0;
    }
    FImage = std::move(Resized);
}

void TKEPBitmap::SetDevicePixelRatio(double Value) {
    if (!(Value >= 1.0) || !std::isfinite(Value)) Value = 1.0;
    if (Value == FRatio) return;
    FRatio = Value;
    SetSize(FWidth, FHeight);
}

TPixelFormat TKEPBitmap::PixelFormat() const { return FormatOf(FFormat); }

void TKEPBitmap::SetPixelFormat(TPixelFormat Value) {
    const QImage::Format Format = QtFormat(Value);
    if (Format == FFormat) return;
    FCanvas->Release();
    FFormat = Format;
    if (FImage.isNull()) {
        FImage = QImage(0, 0, FFormat);
    } else {
        FImage = FImage.convertToFormat(FFormat);
    }
}

std::uint8_t* TKEPBitmap::ScanLine(int Y) {
    if (Y < 0 || Y >= FImage.height()) throw EKEPError("Scan line index out of range");
    FCanvas->Release();
    return FImage.scanLine(Y);
}

const std::uint8_t* TKEPBitmap::ScanLine(int Y) const {
    if (Y < 0 || Y >= FImage.height()) throw EKEPError("Scan line index out of range");
    FCanvas->Release();
    return FImage.constScanLine(Y);
}

const QImage& TKEPBitmap::Image() const {
    FCanvas->Release();
    return FImage;
}

QImage& TKEPBitmap::Image() {
    FCanvas->Release();
    return FImage;
}

void TKEPBitmap::Assign(const QImage& Source) {
    FCanvas->Release();
    FFormat = Source.format() == QImage::Format_BGR888 ? QImage::Format_BGR888 : QImage::Format_RGB32;
    FImage = Source.convertToFormat(FFormat);
    FRatio = std::max(1.0, FImage.devicePixelRatio());
    const QSizeF Logical = FImage.deviceIndependentSize();
    FWidth = static_cast<int>(std::lround(Logical.width()));
    FHeight = static_cast<int>(std::lround(Logical.height()));
}
