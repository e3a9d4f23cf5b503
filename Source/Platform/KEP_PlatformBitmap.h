// Off-screen bitmaps with per-row pixel access, on QImage.
//   pf24bit: QImage::Format_BGR888, 3 bytes per pixel: blue, green, red.
//   pf32bit: QImage::Format_RGB32, 4 bytes per pixel: blue, green, red and a fourth byte (the
//            canvas writes 255 there; the raster helpers average and copy it like the others).
//   pf16bit:  QImage::Format_RGB16, 2 bytes per pixel (offered for completeness).
//   pfDevice: the device format, which is the 32-bit one; a bitmap asked for it reports pf32bit.
// A bitmap owns its canvas. Rows are reached through ScanLine; the routines make no assumption
// about the distance between rows. A new bitmap below 1 MB is black (every byte 0); a larger
// one may hold an earlier picture (its memory is reused), so draw all of it first. A size or format
// change keeps the overlapping top-left picture (converted) and fills new pixels with the
// canvas brush colour. A size that cannot be allocated leaves the bitmap empty (0 x 0).
// A bitmap may hold its picture at a device pixel ratio R (a HiDPI screen): Width and Height
// stay in logical pixels, the picture has PixelWidth x PixelHeight = ceil(R * size) device
// pixels, the canvas draws in logical coordinates (Qt scales them), and drawing the bitmap
// onto a device of the same ratio copies its pixels 1:1. ScanLine rows and the raster routines
// work in device pixels. At ratio 1 both sizes are the same.
// User-interface thread only (Qt's text drawing is not thread-safe); not real-time safe.
#pragma once

#include "KEP_PlatformCanvas.h"

#include <QImage>
#include <cstdint>
#include <memory>

enum class TPixelFormat : std::uint8_t { pfDevice, pf16bit, pf24bit, pf32bit };

class TKEPBitmap {
public:
    explicit TKEPBitmap(TPixelFormat Format = TPixelFormat::pfDevice, int Width = 0, int Height = 0);
    ~TKEPBitmap();
    TKEPBitmap(const TKEPBitmap&) = delete;
    TKEPBitmap& operator=(const TKEPBitmap&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int PixelWidth() const { return FImage.width(); }
    int PixelHeight() const { return FImage.height(); }
    double DevicePixelRatio() const { return FRatio; }
    // Values below 1 (or not finite) count as 1. A change re-sizes the picture like SetSize.
    void SetDevicePixelRatio(double Value);
    void SetWidth(int Value) { SetSize(Value, Height()); }
    void SetHeight(int Value) { SetSize(Width(), Value); }
    // Negative values count as 0.
    void SetSize(int NewWidth, int NewHeight);

    TPixelFormat PixelFormat() const;
    void SetPixelFormat(TPixelFormat Value);
    int BytesPerPixel() const { return FImage.depth() / 8; }

    // Pointer to the first byte of device row Y (0 <= Y < PixelHeight(), checked: EKEPError "Scan line
    // index out of range" otherwise). Valid until the next size or format change; ends any
    // drawing in progress on the canvas so that the bytes are up to date.
    std::uint8_t* ScanLine(int Y);
    const std::uint8_t* ScanLine(int Y) const;

    TKEPCanvas& Canvas() { return *FCanvas; }

    // The picture itself (any drawing in progress is flushed first).
    const QImage& Image() const;
    QImage& Image();
    // Replaces the picture (format and size included) by a copy of Source, converted to the
    // nearest supported format (32-bit unless Source is 24-bit), its ratio included.
    void Assign(const QImage& Source);

private:
    friend class TKEPCanvas;
    QImage FImage;
    std::unique_ptr<TKEPCanvas> FCanvas;
    QImage::Format FFormat;
    int FWidth = 0;
    int FHeight = 0;
    double FRatio = 1.0;
};
