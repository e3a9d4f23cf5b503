/*
 * Implements a QPainter target that writes SVG. The device owns a paint engine, which remembers
 * the painter's latest pen, brush, transform and clip and appends one element to a growing text
 * for each visible path or piece of text. Shapes are mapped to device coordinates before they are
 * written, while rotated or scaled text carries its own matrix. Group tags go into the same text,
 * so they must be opened and closed in step with the drawing. The finished document is that text
 * between a header and a footer.
 */
#include "TonvikResultsSvg.h"

#include "TonvikResultsText.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextItem>
#include <cmath>

namespace {

// Two decimals keep the file small: 12.3456 becomes 12.35. FormatNumber gives an empty text for
// NaN and infinities, and "0" then keeps the attribute readable.
std::string Num(double V) {
    const std::string S = FormatNumber(std::round(V * 100.0) / 100.0);
    return S.empty() ? "0" : S;
}

// Alpha isn't part of the text; callers add it as a separate opacity attribute. The buffer holds
// '#', six digits and the terminating zero.
std::string Colour(const QColor& C) {
    char Text[8];
    std::snprintf(Text, sizeof Text, "#%02x%02x%02x", C.red(), C.green(), C.blue());
    return Text;
}

// Claiming all features makes QPainter hand over shapes, transforms and text as they are instead
// of emulating them. Lines, rectangles and ellipses have no override here: the base class turns
// them into paths or polygons.
class TSvgEngine : public QPaintEngine {
public:
    TSvgEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    // QPainter reports only what changed, and only the flagged parts are read. The copies stay in
    // force for all later drawing.
    void updateState(const QPaintEngineState& State) override {
        const DirtyFlags Flags = State.state();
        if (Flags & DirtyPen) FPen = State.pen();
        if (Flags & DirtyBrush) FBrush = State.brush();
        if (Flags & DirtyTransform) FTransform = State.transform();
        if (Flags & DirtyClipEnabled) FClipOn = State.isClipEnabled();
        // Comes after the transform has been updated, since the clip is mapped through it. A clip
        // of any other shape is reduced to its bounding rectangle.
        if (Flags & (DirtyClipPath | DirtyClipRegion)) {
            const QRectF Rect = (Flags & DirtyClipPath) ? State.clipPath().boundingRect()
                                                        : QRectF(State.clipRegion().boundingRect());
            const QRectF Mapped = FTransform.mapRect(Rect);
            // Every new clip gets its own id (c1, c2 and so on), as elements already written still
            // refer to the earlier ones.
            FClipId = "c" + std::to_string(++FClips);
            Body += "<clipPath id=\"" + FClipId + "\"><rect x=\"" + Num(Mapped.x()) + "\" y=\"" +
                    Num(Mapped.y()) + "\" width=\"" + Num(Mapped.width()) + "\" height=\"" +
                    Num(Mapped.height()) + "\"/></clipPath>\n";
            FClipOn = State.clipOperation() != Qt::NoClip;
        }
    }

    void drawPath(const QPainterPath& Path) override { Emit(FTransform.map(Path), true); }

    // A polyline stays open and is never filled; the other modes are closed back to the first
    // point.
    void drawPolygon(const QPointF* Points, int Count, PolygonDrawMode Mode) override {
        if (Count <= 0) return;
        QPainterPath Path(Points[0]);
        for (int I = 1; I < Count; ++I) Path.lineTo(Points[I]);
        if (Mode != PolylineMode) Path.closeSubpath();
        Emit(FTransform.map(Path), Mode != PolylineMode);
    }

    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    void drawTextItem(const QPointF& At, const QTextItem& Item) override {
        const QFont F = Item.font();
        // pixelSize() is -1 for a font set in points, which is then converted at the 96 dpi that
        // metric() reports: 12 pt gives 16.
        const double Size = F.pixelSize() > 0 ? F.pixelSize() : F.pointSizeF() * 96.0 / 72.0;
        std::string E = "<text" + Clip();
        if (FTransform.isAffine() && FTransform.type() <= QTransform::TxTranslate) {
            const QPointF P = FTransform.map(At);
            E += " x=\"" + Num(P.x()) + "\" y=\"" + Num(P.y()) + "\"";
        } else {
            // The matrix entries are written in full, as two decimals would visibly distort some
            // angles. A rotation by -90 degrees gives 0 -1 1 0.
            const QTransform& T = FTransform;
            E += " transform=\"matrix(" + FormatNumber(T.m11()) + " " + FormatNumber(T.m12()) + " " +
                 FormatNumber(T.m21()) + " " + FormatNumber(T.m22()) + " " + Num(T.dx()) + " " + Num(T.dy()) +
                 ")\" x=\"" + Num(At.x()) + "\" y=\"" + Num(At.y()) + "\"";
        }
        E += " font-family=\"" + SvgEscape(F.family().toStdString()) + ", Arial, sans-serif\" font-size=\"" +
             Num(Size) + "\"";
        if (F.bold()) E += " font-weight=\"bold\"";
        // SVG text is coloured by its fill, whereas QPainter takes the text colour from the pen.
        E += " fill=\"" + Colour(FPen.color()) + "\"";
        if (FPen.color().alpha() < 255)
            E += " fill-opacity=\"" + FormatNumber(FPen.color().alphaF(), 3) + "\"";
        Body += E + ">" + SvgEscape(Item.text().toStdString()) + "</text>\n";
    }

    std::string Body;

private:
    std::string Clip() const {
        return FClipOn && !FClipId.empty() ? " clip-path=\"url(#" + FClipId + ")\"" : "";
    }

    // Expects a path in device coordinates. Fillable is false for open polylines, which would
    // otherwise be filled with the current brush.
    void Emit(const QPainterPath& Path, bool Fillable) {
        std::string D;
        for (int I = 0; I < Path.elementCount(); ++I) {
            const QPainterPath::Element E = Path.elementAt(I);
            if (E.isMoveTo())
                D += "M";
            else if (E.isLineTo())
                D += "L";
            else if (E.isCurveTo())
                D += "C";
            // A Qt curve is one curve element followed by two data elements. The data elements get
            // no letter, so the three points follow a single "C", as SVG expects. Closed subpaths
            // already end with a line to their start.
            D += Num(E.x) + " " + Num(E.y) + " ";
        }
        if (D.empty()) return;
        std::string Fill = "none", Stroke = "none";
        std::string Extra;
        if (Fillable && FBrush.style() != Qt::NoBrush) {
            Fill = Colour(FBrush.color());
            if (FBrush.color().alpha() < 255)
                Extra += " fill-opacity=\"" + FormatNumber(FBrush.color().alphaF(), 3) + "\"";
        }
        if (FPen.style() != Qt::NoPen) {
            Stroke = Colour(FPen.color());
            // Width 0 is Qt's thinnest pen, but in SVG it would draw nothing, so it becomes 1.
            const double Width = FPen.widthF() > 0 ? FPen.widthF() : 1.0;
            Extra += " stroke-width=\"" + Num(Width) + "\"";
            if (FPen.color().alpha() < 255)
                Extra += " stroke-opacity=\"" + FormatNumber(FPen.color().alphaF(), 3) + "\"";
            if (FPen.capStyle() == Qt::RoundCap) Extra += " stroke-linecap=\"round\"";
            // Dash lengths grow with the pen: width 2 gives dashes of 8 and gaps of 4.
            if (FPen.style() == Qt::DashLine)
                Extra += " stroke-dasharray=\"" + Num(Width * 4) + " " + Num(Width * 2) + "\"";
            if (FPen.style() == Qt::DotLine)
                Extra += " stroke-dasharray=\"" + Num(Width) + " " + Num(Width * 2) + "\"";
        }
        if (Fill == "none" && Stroke == "none") return;
        // The cut removes the space left after the last coordinate; D isn't empty here, so the
        // length can't wrap around.
        Body += "<path" + Clip() + " d=\"" + D.substr(0, D.size() - 1) + "\" fill=\"" + Fill +
                "\" stroke=\"" + Stroke + "\"" + Extra + "/>\n";
    }

    QPen FPen;
    QBrush FBrush;
    QTransform FTransform;
    bool FClipOn = false;
    std::string FClipId;
    int FClips = 0;
};

} // namespace

std::string SvgEscape(const std::string& Text) {
    std::string Out;
    // The loop goes byte by byte. Bytes of multi-byte characters are 0x80 or more and pass the
    // test in the default case only because of the cast to unsigned.
    for (const char C : TextAsUtf8(Text)) {
        switch (C) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '"':
            Out += "&quot;";
            break;
        default:
            // XML 1.0 allows no C0 control except tab, LF and CR.
            if (static_cast<unsigned char>(C) >= 0x20 || C == '\t' || C == '\n' || C == '\r') Out += C;
        }
    }
    return Out;
}

// The device owns its engine, so a painter must have ended before the device is destroyed.
TSvgDevice::TSvgDevice(int Width, int Height)
    : FWidth(Width), FHeight(Height), FEngine(std::make_unique<TSvgEngine>()) {}

TSvgDevice::~TSvgDevice() = default;

QPaintEngine* TSvgDevice::paintEngine() const { return FEngine.get(); }

// Everything is consistent with 96 dpi, so that one SVG unit is one pixel: 960 wide is reported as
// 254 mm.
int TSvgDevice::metric(PaintDeviceMetric Metric) const {
    switch (Metric) {
    case PdmWidth:
        return FWidth;
    case PdmHeight:
        return FHeight;
    case PdmWidthMM:
        return static_cast<int>(FWidth * 25.4 / 96.0);
    case PdmHeightMM:
        return static_cast<int>(FHeight * 25.4 / 96.0);
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return 96;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default:
        return 0;
    }
}

// Builds the document anew on each call and leaves the collected text alone. The cast holds
// because the constructor creates no other kind of engine.
std::string TSvgDevice::Svg() const {
    const std::string W = std::to_string(FWidth), H = std::to_string(FHeight);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "version=\"1.1\" "
           "width=\"" +
           W + "\" height=\"" + H + "\" viewBox=\"0 0 " + W + " " + H + "\">\n" +
           static_cast<TSvgEngine*>(FEngine.get())->Body + "</svg>\n";
}

// The tag goes straight into the drawn text, so it encloses whatever is drawn until EndGroup.
// Values are escaped, but attribute names are written as given and must be valid XML names.
void TSvgDevice::BeginGroup(const std::string& Id,
                            const std::vector<std::pair<std::string, std::string>>& Attributes) {
    std::string G = "<g id=\"" + SvgEscape(Id) + "\"";
    for (const auto& [Name, Value] : Attributes) G += " " + Name + "=\"" + SvgEscape(Value) + "\"";
    static_cast<TSvgEngine*>(FEngine.get())->Body += G + ">\n";
}

void TSvgDevice::EndGroup() { static_cast<TSvgEngine*>(FEngine.get())->Body += "</g>\n"; }

void SvgBeginGroup(QPainter& Painter, const std::string& Id,
                   const std::vector<std::pair<std::string, std::string>>& Attributes) {
    // The cast gives null for any other device, which lets plot code call this whatever it paints
    // on.
    if (auto* Device = dynamic_cast<TSvgDevice*>(Painter.device())) Device->BeginGroup(Id, Attributes);
}

void SvgEndGroup(QPainter& Painter) {
    if (auto* Device = dynamic_cast<TSvgDevice*>(Painter.device())) Device->EndGroup();
}
