// A windowed container with a rounded, anti-aliased surface (the button-like areas of the
// windows). With OwnerDraw set (the default) it shows a cached picture: the buffer holds the
// panel at f-fold size and is rendered again only when the redraw flag is set (by the
// setters, Color, enabled and text changes, a size change, and once after creation) or, for a
// transparent panel, when what lies beneath it changed (captured at every paint). The caption
// (Text) is not drawn while OwnerDraw is set. User-interface thread only.
#pragma once

#include "KEP_GuiControl.h"

#include <memory>

class TCustomGuiPanel : public TKEPCustomControl {
public:
    explicit TCustomGuiPanel(QWidget* Parent = nullptr);
    ~TCustomGuiPanel() override;

    TGuiAntiAlias AntiAlias() const { return FAntiAlias; }
    void SetAntiAlias(TGuiAntiAlias Value);
    int Factor() const { return FFactor; }
    bool BorderVisible() const { return FBorderVisible; }
    void SetBorderVisible(bool Value);
    TColor PanelColor() const { return FPanelColor; }
    void SetPanelColor(TColor Value);
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value);
    int Radius() const { return FRadius; }
    void SetRadius(int Value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);
    // Outline width in control pixels.
    int Linewidth() const { return FLinewidth; }
    void SetLinewidth(int Value);
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor Value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value) { FAlignment = Value; }

    // Sets the redraw flag; a true flag also requests a repaint.
    void RequestRedraw(bool Flag);
    bool RedrawPending() const { return FRedraw; }
    // Renders the buffer now (what a paint does when the flag is set).
    void RenderPanel();
    bool DrawKeptPicture(TKEPCanvas& Canvas) override;
    std::uint64_t KeptPictureVersion() override;

    // A panel that reacts to the mouse is a button, named after the caption it holds (its
    // first child that shows text) unless an accessible name is set; other panels group.
    QAccessible::Role AccessibleRole() const override {
        return AccessiblePressable() ? QAccessible::Button : QAccessible::Grouping;
    }
    QString AccessibleName() const override;
    bool AccessiblePressable() const override { return OnClick || OnMouseDown || OnMouseUp; }
    // The cached picture at f-fold size; its top-left Width x Height corner is what is shown.
    const TKEPBitmap& Buffer() const { return *FBuffer; }

    void UpsampleByFactor(TKEPBitmap& Bitmap) { UpsampleByFactor32(Bitmap, FAntiAlias); }
    void DownsampleByFactor(TKEPBitmap& Bitmap) { DownsampleByFactor32(Bitmap, FAntiAlias); }

protected:
    // Outline and fill into Bitmap at the panel's factor.
    virtual void DrawPanelShape(TKEPBitmap& Bitmap);

    void Paint() override;
    void Resize() override;
    void EnabledChanged() override;
    void ColorChanged() override;
    void TextChanged() override;

private:
    void PaintPlainPanel();
    // Captures what lies beneath a transparent panel; true when it changed.
    bool RefreshBeneath();
    // Fills the buffer from the settings and the last capture.
    void RenderPicture();
    // Renders the buffer when the redraw flag is set or what lies beneath changed.
    void UpdatePicture();
    void PropertyChanged() {
        if (FOwnerDraw) RequestRedraw(true);
    }

    TGuiAntiAlias FAntiAlias = TGuiAntiAlias::gaaNone;
    bool FBorderVisible = true;
    TColor FPanelColor = clBtnHighlight;
    bool FOwnerDraw = true;
    int FFactor = 1;
    int FRadius = 2;
    bool FTransparent = false;
    int FLinewidth = 2;
    TColor FLineColor = clBtnShadow;
    TAlignment FAlignment = TAlignment::taCenter;
    std::unique_ptr<TKEPBitmap> FBuffer;
    TBeneathCache FBeneath;
    std::uint64_t FVersion = 0;
    bool FRedraw = true;
};

class TGuiPanel : public TCustomGuiPanel {
public:
    using TCustomGuiPanel::TCustomGuiPanel;
};
