// A one-line text control with an optional drop shadow, drawn anti-aliased by supersampling
// and optionally over a copy of what lies beneath it. Non-windowed; its click and mouse events
// are the toolkit's. The text is always placed at the top edge; alignment is horizontal only;
// there is no wrapping or ellipsis. User-interface thread only.
#pragma once

#include "KEP_GuiBaseControl.h"

#include <memory>
#include <string>

class TCustomGuiLabel : public TBufferedGraphicControl {
public:
    explicit TCustomGuiLabel(QWidget* Parent = nullptr);
    ~TCustomGuiLabel() override;

    TGuiAntiAlias AntiAlias() const { return FAntiAlias; }
    void SetAntiAlias(TGuiAntiAlias Value);
    int Factor() const { return FFactor; }
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    bool Transparent() const { return FTransparent; }
    virtual void SetTransparent(bool Value);
    // The shadow's settings; changing any of them repaints. SetShadow copies the six settings.
    TGUIShadow& Shadow() { return *FShadow; }
    const TGUIShadow& Shadow() const { return *FShadow; }
    void SetShadow(const TGUIShadow& Value) { FShadow->Assign(Value); }
    QAccessible::Role AccessibleRole() const override { return QAccessible::StaticText; }
    QString AccessibleName() const override;
    bool AccessiblePressable() const override { return OnClick || OnDblClick || OnMouseDown; }

    // Accepted and stored; the label keeps the bounds it is given.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value) { FAutoSize = Value; }

protected:
    // Draws the shadow (when visible) and the caption into Bitmap at the label's alignment.
    virtual void DrawCaption(TKEPBitmap& Bitmap);
    virtual void AlignmentChanged() { Invalidate(); }
    // Factor from AntiAlias, then repaint.
    virtual void AntiAliasChanged();
    virtual void CaptionChanged() { Invalidate(); }
    virtual void ShadowChanged() { Invalidate(); }
    virtual void TransparentChanged() { Invalidate(); }

    void FontChanged() override;
    void RenderBuffer() override;
    bool DrawsBeneath() const override { return FTransparent; }
    std::string PictureKey() const override;

private:
    TGuiAntiAlias FAntiAlias = TGuiAntiAlias::gaaNone;
    TAlignment FAlignment = TAlignment::taLeftJustify;
    std::string FCaption;
    int FFactor = 1;
    bool FTransparent = false;
    bool FAutoSize = false;
    std::unique_ptr<TGUIShadow> FShadow;
    // The supersampled picture of the last render, kept for the next one.
    std::unique_ptr<TKEPBitmap> FLarge;
};

class TGuiLabel : public TCustomGuiLabel {
public:
    using TCustomGuiLabel::TCustomGuiLabel;
};
