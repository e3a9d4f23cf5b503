#include "KEP_PlatformBitmap.h"

#include "KEP_Types.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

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

} // namespace

TKEPBitmap::TKEPBitmap(TPixelFormat Format, int Width, int Height)
    : FImage(std::max(Width, 0), std::max(Height, 0), QtFormat(Format)), FCanvas(new TKEPCanvas(*this)),
      FFormat(QtFormat(Format)) {
    if (!FImage.isNull()) FImage.fill(ColorToQColor(FCanvas->Brush().Color));
}

TKEPBitmap::~TKEPBitmap() { FCanvas->Release(); }

void TKEPBitmap::SetSize(int NewWidth, int NewHeight) {
    NewWidth = std::max(NewWidth, 0);
    NewHeight = std::max(NewHeight, 0);
    if (NewWidth == FImage.width() && NewHeight == FImage.height()) return;
    FCanvas->Release();
    QImage Resized(NewWidth, NewHeight, FFormat);
    if (!Resized.isNull()) {
        Resized.fill(ColorToQColor(FCanvas->Brush().Color));
        const int W = std::min(NewWidth, FImage.width());
        const int H = std::min(NewHeight, FImage.height());
        const auto Bytes = static_cast<std::size_t>(W) * static_cast<std::size_t>(Resized.depth() / 8);
        for (int Y = 0; Y < H; ++Y) std::memcpy(Resized.scanLine(Y), FImage.constScanLine(Y), Bytes);
    }
    FImage = std::move(Resized);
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
}
