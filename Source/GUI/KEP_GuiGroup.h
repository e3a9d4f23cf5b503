// A windowed group box with a rounded outline and a caption tab in its top-left corner. Its
// f-fold picture is kept between paints and rendered again only when a setting, its size or
// (transparent) what lies beneath it changed; the children that copy the group as their
// background all draw from this one picture.
// Class chain: TCustomGuiGroup (settings) -> TCustomGuiGroupGDI (anti-aliasing, transparency,
// paint) -> TCustomGuiGroupB (the drawing) -> TGuiGroupB -> TGuiGroup.
// The caption's "&" marks the accelerator letter: Alt + that letter gives the group the focus
// when it can take it (DialogChar). User-interface thread only.
#pragma once

#include "KEP_GuiControl.h"

#include <memory>
#include <string>

class TCustomGuiGroup : public TKEPCustomControl {
public:
    explicit TCustomGuiGroup(QWidget* Parent = nullptr);
    ~TCustomGuiGroup() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);
    TColor LineColor() const { return FLineColor; }
    void SetLineColor(TColor Value);
    int OutlineWidth() const { return FOutlineWidth; }
    void SetOutlineWidth(int Value);
    // Colour of the caption tab.
    TColor GroupColor() const { return FGroupColor; }
    void SetGroupColor(TColor Value);
    // Fill colour of the surface.
    TColor PanelColor() const { return FPanelColor; }
    void SetPanelColor(TColor Value);
    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool Value);
    // Negative values become 0.
    int Radius() const { return FRadius; }
    void SetRadius(int Value);

    QAccessible::Role AccessibleRole() const override { return QAccessible::Grouping; }
    QString AccessibleName() const override;

    // A dialog character: true (handled, focus taken) when Key is the caption's accelerator
    // letter (case-insensitive) and the group can take the focus.
    bool DialogChar(char Key);

protected:
    virtual void CaptionChanged() { Invalidate(); }
    virtual void GroupColorChanged() { Invalidate(); }
    virtual void PanelColorChanged() { Invalidate(); }
    virtual void LineColorChanged() { Invalidate(); }
    virtual void OutlineWidthChanged() { Invalidate(); }
    virtual void RadiusChanged() { Invalidate(); }

    bool event(QEvent* Event) override;

private:
    void UpdateShortcut();
    std::string FCaption = "Group";
    TColor FLineColor = clBtnShadow;
    int FOutlineWidth = 1;
    TColor FGroupColor = clBtnShadow;
    TColor FPanelColor = clBtnFace;
    bool FOwnerDraw = true;
    int FRadius = 2;
    int FShortcutId = 0;
};

class TCustomGuiGroupGDI : public TCustomGuiGroup {
public:
    explicit TCustomGuiGroupGDI(QWidget* Parent = nullptr);

    TGuiAntiAlias AntiAlias() const { return FAntiAlias; }
    void SetAntiAlias(TGuiAntiAlias Value);
    int Factor() const { return FFactor; }
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool Value);

    // The parent alone, relative to the canvas's current origin shifted by (-Left, -Top).
    virtual void PaintParentBackground(TKEPCanvas& Canvas) { PaintParentBackgroundOf(this, Canvas); }

    // Renders the whole picture anew and draws it into Target (Width x Height or larger).
    void RenderTo(TKEPCanvas& Target);
    bool DrawKeptPicture(TKEPCanvas& Canvas) override;
    std::uint64_t KeptPictureVersion() override;

protected:
    virtual void AntiAliasChanged();
    virtual void TransparentChanged() { Invalidate(); }
    virtual void DrawGroup(TKEPBitmap& Bitmap) = 0;

    void Paint() override;
    void moveEvent(QMoveEvent* Event) override;

private:
    void PaintPlainGroup(TKEPCanvas& C);
    bool RefreshBeneath();
    void RenderPicture();
    // Renders the kept picture when a setting, the size or what lies beneath changed.
    void UpdatePicture();
    std::unique_ptr<TKEPBitmap> FPicture = std::make_unique<TKEPBitmap>(TPixelFormat::pf32bit);
    TBeneathCache FBeneath;
    std::uint64_t FVersion = 0;
    TGuiAntiAlias FAntiAlias = TGuiAntiAlias::gaaNone;
    int FFactor = 1;
    bool FTransparent = false;
};

class TCustomGuiGroupB : public TCustomGuiGroupGDI {
public:
    using TCustomGuiGroupGDI::TCustomGuiGroupGDI;

    int HeaderMinWidth() const { return FHeaderMinWidth; }
    void SetHeaderMinWidth(int Value);
    // Values of 0 or less are ignored.
    int Offset() const { return FOffset; }
    void SetOffset(int Value);

protected:
    void DrawGroup(TKEPBitmap& Bitmap) override;

private:
    void DrawCaptionTab(TKEPCanvas& C, int HeaderWidth, int HeaderHeight);
    int FHeaderMinWidth = 32;
    int FOffset = 1;
};

class TGuiGroupB : public TCustomGuiGroupB {
public:
    using TCustomGuiGroupB::TCustomGuiGroupB;
};

class TGuiGroup : public TGuiGroupB {
public:
    using TGuiGroupB::TGuiGroupB;
};
