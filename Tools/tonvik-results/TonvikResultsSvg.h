// A paint device that turns what a QPainter draws into SVG 1.1 text: paths, lines, rectangles,
// ellipses and polygons as <path> elements with their pen and brush, text as <text> elements
// (so the words stay words), clipping to rectangles. Enough for the results tool's plots; images
// drawn into it are left out.
//
// Groups: SvgBeginGroup/SvgEndGroup wrap what is drawn between them in <g id="..."> with extra
// attributes (for readers of the file: which element is the bound's arrow, which the bins);
// on any other device they do nothing.
//
// Thread: the thread of the QGuiApplication (fonts). Failure: none; Svg() is complete once the
// painter has ended.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QPainter;

class TSvgDevice : public QPaintDevice {
public:
    TSvgDevice(int Width, int Height);
    ~TSvgDevice() override;
    QPaintEngine* paintEngine() const override;
    // The document: header, everything drawn, footer.
    std::string Svg() const;

    void BeginGroup(const std::string& Id,
                    const std::vector<std::pair<std::string, std::string>>& Attributes);
    void EndGroup();

protected:
    int metric(PaintDeviceMetric Metric) const override;

private:
    int FWidth, FHeight;
    std::unique_ptr<QPaintEngine> FEngine;
};

void SvgBeginGroup(QPainter& Painter, const std::string& Id,
                   const std::vector<std::pair<std::string, std::string>>& Attributes = {});
void SvgEndGroup(QPainter& Painter);

// Text as SVG character data or attribute value (&, <, >, quotes escaped).
std::string SvgEscape(const std::string& Text);
