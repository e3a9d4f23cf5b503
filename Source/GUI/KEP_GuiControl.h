// The toolkit layer under the custom-drawn controls: a Qt widget with the old toolkit's
// control model (integer bounds, TColor colour, a font that notifies its control, enabled and
// visible state, tag, the click and mouse events, load and paint-copy states, overridable mouse,
// paint and resize handling).
//
// Every control is a QWidget. Windowed controls (slider, media button, panel, group box) derive
// from TKEPCustomControl; non-windowed ones (label, LED, select box) from TKEPGraphicControl.
// Both kinds are child widgets of their parent and stack in the parent's child order (index 0
// is the bottom). What distinguishes a non-windowed control is how it is treated when a
// control copies what lies beneath it: the parent's own painting does not include any child,
// and CopyParentImage then adds the non-windowed siblings below the control (windowed siblings
// are never part of another control's background), which is the old toolkit's behaviour,
// where non-windowed controls were part of their parent's picture.
//
// Qt delivers mouse events to a pressed widget until every button is released (its implicit
// grab); MouseCapture() reports the capture state the controls ask for, for their own logic
// and for tests. Qt gives no events to a disabled widget; the controls' handlers still check
// Enabled() themselves, so driving them directly behaves alike.
//
// All of it lives on the user-interface thread.
#pragma once

#include "KEP_GuiCommon.h"
#include "KEP_Types.h"

#include <QAccessible>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

class TKEPWidgetControl : public QWidget, public TObject {
public:
    explicit TKEPWidgetControl(QWidget* Parent = nullptr);
    ~TKEPWidgetControl() override;

    // False for non-windowed controls (see the header comment).
    virtual bool IsWindowedControl() const = 0;

    int Left() const { return x(); }
    int Top() const { return y(); }
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int Value) { SetBounds(Value, Top(), Width(), Height()); }
    void SetTop(int Value) { SetBounds(Left(), Value, Width(), Height()); }
    void SetWidth(int Value) { SetBounds(Left(), Top(), Value, Height()); }
    void SetHeight(int Value) { SetBounds(Left(), Top(), Width(), Value); }
    // Negative sizes become 0.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TKEPRect BoundsRect() const { return {Left(), Top(), Left() + Width(), Top() + Height()}; }
    TKEPRect ClientRect() const { return {0, 0, Width(), Height()}; }

    TColor Color() const { return FColor; }
    // Stores the colour; the control no longer follows its parent's (ParentColor false).
    void SetColor(TColor Value);
    // While set (the default), the control's colour is its parent's: a custom control's Color,
    // any other widget's window colour (the Window role of its palette). It follows every
    // change of that colour and a new parent, and its own children that follow it follow too.
    // Setting Color clears it; setting it takes the parent's colour at once.
    bool ParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    // The control's font; changing it (any of its setters) calls FontChanged().
    TKEPFont& Font() { return FFont; }
    const TKEPFont& Font() const { return FFont; }
    void SetFont(const TKEPFont& Value) { FFont.Assign(Value); }
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool Value) { setEnabled(Value); }
    bool Visible() const { return !isHidden(); }
    void SetVisible(bool Value) { setVisible(Value); }
    int Tag() const { return FTag; }
    void SetTag(int Value) { FTag = Value; }
    // The toolkit's text of the control (a panel's caption).
    const std::string& Text() const { return FText; }
    void SetText(const std::string& Value);

    // Form loading: between BeginLoading and EndLoading the control is being read; EndLoading
    // calls Loaded().
    bool IsLoading() const { return FLoading; }
    void BeginLoading() { FLoading = true; }
    void EndLoading();

    // True while the control draws itself as part of another control's background.
    bool InPaintCopy() const { return FPaintCopyDepth > 0; }
    void EnterPaintCopy() { ++FPaintCopyDepth; }
    void LeavePaintCopy() {
        if (FPaintCopyDepth > 0) --FPaintCopyDepth;
    }

    // Draws the control's own painting (without any child) into Canvas, the canvas origin at
    // the control's top-left corner, from a picture the control keeps, bringing it up to date
    // first; the same pixels as the toolkit rendering the control. False (nothing drawn) for
    // a control that keeps no such picture: the caller then has the toolkit render it.
    virtual bool DrawKeptPicture(TKEPCanvas& Canvas) {
        (void)Canvas;
        return false;
    }
    // The version of the picture DrawKeptPicture would draw, brought up to date first: a
    // number that no other picture of any control had or will have, so that an equal number
    // means the very same pixels. 0 for a control that keeps no such picture.
    virtual std::uint64_t KeptPictureVersion() { return 0; }
    // A fresh version number for a picture just rendered (never 0).
    static std::uint64_t NewPictureVersion();

    // Assistive technology (through QAccessible): role, name, value and the press action of
    // the control. The name is the widget's accessibleName() when one is set, otherwise what
    // the control shows (a caption). A control with a range (the slider) reports it through
    // AccessibleRange and takes a new value through SetAccessibleValue.
    virtual QAccessible::Role AccessibleRole() const { return QAccessible::Client; }
    virtual QString AccessibleName() const { return accessibleName(); }
    virtual QString AccessibleValueText() const { return {}; }
    virtual bool AccessibleRange(double& Current, double& Minimum, double& Maximum) const {
        (void)Current, (void)Minimum, (void)Maximum;
        return false;
    }
    virtual void SetAccessibleValue(double Value) { (void)Value; }
    virtual QAccessible::State AccessibleState() const { return {}; }
    // True for a control that acts on a press (then AccessiblePress performs it).
    virtual bool AccessiblePressable() const { return static_cast<bool>(OnClick); }
    // A press as the mouse gives it: down, up and click at the control's centre.
    virtual void AccessiblePress();

    // True while the control has the keyboard focus that it got from the keyboard (Tab,
    // Backtab, a shortcut): only then is the focus mark drawn and are keys taken, so a control
    // that gets the focus when its window opens looks and behaves as designed.
    bool KeyboardFocus() const { return FKeyboardFocus; }

    bool MouseCapture() const { return FMouseCapture; }
    void SetMouseCapture(bool Value) { FMouseCapture = Value; }

    // Requests a repaint (asynchronous, like the toolkit's invalidation) and marks the
    // control's own picture stale. Overridable so that tests can count requests.
    virtual void Invalidate();

    // True from creation, every Invalidate() and every size change until the control has
    // rendered its picture again (controls that cache their picture render it only then, or
    // when what lies beneath a transparent control changed).
    bool PictureStale() const { return FPictureStale; }

    // The device pixel ratio the control renders its pictures at: that of its screen rounded
    // up to a whole number (at least 1). Pictures hold ratio x size device pixels, layout stays
    // in logical pixels. A whole ratio keeps the supersampling blocks and the copies beneath
    // on whole device pixels; on a screen of a fractional ratio (1.5) the picture is reduced
    // smoothly where it is shown.
    double PictureRatio() const {
        return std::max(1.0, std::ceil(static_cast<double>(devicePixelRatioF()) - 1e-6));
    }

    // The toolkit's mouse handling: fire OnMouseDown / OnMouseMove / OnMouseUp. Public so that
    // handlers can be driven directly; the Qt events end here too. X, Y in control pixels.
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void Click();    // fires OnClick
    virtual void DblClick(); // fires OnDblClick

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnResize;

protected:
    // Draws the control; Canvas() is valid during the call.
    virtual void Paint() {}
    // After every size change; fires OnResize.
    virtual void Resize();
    virtual void Loaded() {}
    // Reactions to the toolkit's notifications; each repaints here.
    virtual void ColorChanged() { Invalidate(); }
    virtual void FontChanged() { Invalidate(); }
    virtual void EnabledChanged() { Invalidate(); }
    virtual void TextChanged() { Invalidate(); }
    virtual void MouseEnterNotification() {}
    virtual void MouseLeaveNotification() {}
    // A key while the control has keyboard focus; true when taken. Here: Space, Return and
    // Enter press a pressable control (a held key presses once).
    virtual bool KeyboardInput(int Key, bool AutoRepeat);

    // The canvas of the paint in progress (EKEPAssertion outside Paint).
    TKEPCanvas& Canvas();
    // Called once the picture has been rendered from the current settings.
    void PictureRendered() { FPictureStale = false; }

    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void enterEvent(QEnterEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    // Stores a changed colour, reacts (ColorChanged) and hands it to the children that follow.
    void StoreColor(TColor Value);
    // The parent's colour, when ParentColor is set and there is a parent.
    void TakeParentColor();
    TColor FColor = clBtnFace;
    bool FParentColor = true;
    TKEPFont FFont;
    std::string FText;
    int FTag = 0;
    bool FLoading = false;
    int FPaintCopyDepth = 0;
    bool FMouseCapture = false;
    bool FPressedInside = false;
    bool FPictureStale = true;
    bool FKeyboardFocus = false;
    TKEPCanvas* FPaintCanvas = nullptr;
    QSize FNotifiedSize{0, 0};
};

// A non-windowed control.
class TKEPGraphicControl : public TKEPWidgetControl {
public:
    using TKEPWidgetControl::TKEPWidgetControl;
    bool IsWindowedControl() const override { return false; }
};

// A windowed control.
class TKEPCustomControl : public TKEPWidgetControl {
public:
    using TKEPWidgetControl::TKEPWidgetControl;
    bool IsWindowedControl() const override { return true; }
};

// True for a TKEPWidgetControl that is not windowed.
bool IsNonWindowedControl(const QWidget* Widget);

// Converts Qt's mouse state to the toolkit's shift state.
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons);
