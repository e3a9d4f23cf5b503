/*
 * Carries Qt's widget events into the mouse, key, paint and resize handlers that the custom
 * controls override, and answers assistive technology on their behalf. Changes of colour, font,
 * text or enabled state call a notification whose default is Invalidate, which marks the picture
 * stale and asks Qt for a later paint. paintEvent then lends the control a canvas for the length
 * of Paint and lays the focus mark on top. Colours run down the widget tree through StoreColor and
 * TakeParentColor. Key presses and accessibility presses share AccessiblePress, which imitates the
 * mouse.
 */
#include "KEP_GuiControl.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace {

constexpr const char* ModulePath = "Source\\GUI\\KEP_GuiControl";

// Maps the three buttons the controls know. For any other button it returns false and leaves
// Button unset, so callers must return before reading it. The parameter named Qt does not hide the
// namespace, because a name before "::" is looked up only among namespaces and types.
bool ButtonOf(Qt::MouseButton Qt, TMouseButton& Button) {
    switch (Qt) {
    case Qt::LeftButton:
        Button = TMouseButton::mbLeft;
        return true;
    case Qt::RightButton:
        Button = TMouseButton::mbRight;
        return true;
    case Qt::MiddleButton:
        Button = TMouseButton::mbMiddle;
        return true;
    default:
        return false;
    }
}

// What assistive technology sees of a custom control: its role, name, value, range and press.
class TAccessibleControl : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TAccessibleControl(TKEPWidgetControl* Control)
        : QAccessibleWidget(Control, Control->AccessibleRole()), FControl(Control) {}

    QString text(QAccessible::Text Kind) const override {
        switch (Kind) {
        case QAccessible::Name:
            return FControl->AccessibleName();
        case QAccessible::Value:
            return FControl->AccessibleValueText();
        default:
            return QAccessibleWidget::text(Kind);
        }
    }
    QAccessible::Role role() const override { return FControl->AccessibleRole(); }
    QAccessible::State state() const override {
        QAccessible::State S = QAccessibleWidget::state();
        const QAccessible::State Own = FControl->AccessibleState();
        // The control can add checkable and checked to what the widget reports but not remove
        // them, while focusable is replaced outright by the focus policy.
        S.checkable = S.checkable || Own.checkable;
        S.checked = S.checked || Own.checked;
        S.focusable = FControl->focusPolicy() != Qt::NoFocus;
        return S;
    }
    // The value interface is offered only while the control reports a range, so controls without
    // one are not announced as having a value. The cast matters: with two bases, the value
    // interface lies at another address than the object's start, and the caller receives a bare
    // void pointer.
    void* interface_cast(QAccessible::InterfaceType Type) override {
        double Current, Minimum, Maximum;
        if (Type == QAccessible::ValueInterface && FControl->AccessibleRange(Current, Minimum, Maximum))
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(Type);
    }
    QStringList actionNames() const override {
        QStringList Names = QAccessibleWidget::actionNames();
        if (FControl->AccessiblePressable() && FControl->isEnabled()) Names.prepend(pressAction());
        return Names;
    }
    // Checks again what actionNames checked, since the control may have been disabled after the
    // names were listed.
    void doAction(const QString& Name) override {
        if (Name == pressAction() && FControl->AccessiblePressable() && FControl->isEnabled())
            FControl->AccessiblePress();
        else
            QAccessibleWidget::doAction(Name);
    }

    QVariant currentValue() const override { return Range(0); }
    void setCurrentValue(const QVariant& Value) override { FControl->SetAccessibleValue(Value.toDouble()); }
    QVariant maximumValue() const override { return Range(2); }
    QVariant minimumValue() const override { return Range(1); }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    // Which picks from the order AccessibleRange fills: 0 the current value, 1 the minimum, 2 the
    // maximum. Without a range the result is an invalid QVariant, not 0.
    QVariant Range(int Which) const {
        double V[3] = {0, 0, 0};
        if (!FControl->AccessibleRange(V[0], V[1], V[2])) return {};
        return V[Which];
    }
    TKEPWidgetControl* FControl;
};

// The class name Qt passes is ignored and the cast decides, because TKEPWidgetControl declares no
// Q_OBJECT of its own and the name may be that of a base class. Returning null leaves other
// objects to Qt's other factories.
QAccessibleInterface* AccessibleFactory(const QString&, QObject* Object) {
    if (auto* Control = dynamic_cast<TKEPWidgetControl*>(Object)) return new TAccessibleControl(Control);
    return nullptr;
}

} // namespace

// Buttons are those held after the event: a press includes its own button, a release no longer
// does.
TShiftState ShiftStateFromQt(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
    TShiftState S;
    if (Modifiers & Qt::ShiftModifier) S.Include(TShiftStateItem::ssShift);
    if (Modifiers & Qt::AltModifier) S.Include(TShiftStateItem::ssAlt);
    if (Modifiers & Qt::ControlModifier) S.Include(TShiftStateItem::ssCtrl);
    if (Buttons & Qt::LeftButton) S.Include(TShiftStateItem::ssLeft);
    if (Buttons & Qt::RightButton) S.Include(TShiftStateItem::ssRight);
    if (Buttons & Qt::MiddleButton) S.Include(TShiftStateItem::ssMiddle);
    return S;
}

// A null Widget gives false, as does a widget that is not a TKEPWidgetControl.
bool IsNonWindowedControl(const QWidget* Widget) {
    const auto* Control = dynamic_cast<const TKEPWidgetControl*>(Widget);
    return Control != nullptr && !Control->IsWindowedControl();
}

TKEPWidgetControl::TKEPWidgetControl(QWidget* Parent) : QWidget(Parent) {
    // Once per program: assistive technology asks the factory for the controls' interfaces.
    static const bool FactoryInstalled = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)FactoryInstalled;
    // The controls paint every pixel themselves; Qt need not clear or fill beneath them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Without tracking, Qt would send moves only while a button is held, and MouseMove would miss
    // plain hovering.
    setMouseTracking(true);
    FFont.OnChange = [this] { FontChanged(); };
    // A colour change here runs this class's ColorChanged, not an override, since the derived part
    // does not exist yet. Derived constructors must set up their own colour-dependent state.
    TakeParentColor();
}

// The callback holds this; clearing it first keeps the font from calling into a control that is
// being torn down.
TKEPWidgetControl::~TKEPWidgetControl() { FFont.OnChange = nullptr; }

void TKEPWidgetControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const QSize Old = size();
    setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
    // Qt defers the resize event of a hidden widget until it is shown; the controls size their
    // buffers at once, as the toolkit did, so that they can be rendered before being shown.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        // Cleared before sending, so that Qt does not deliver the same resize again on show.
        setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent Event(size(), Old);
        QCoreApplication::sendEvent(this, &Event);
    }
}

void TKEPWidgetControl::SetColor(TColor Value) {
    // Cleared even when Value equals the present colour, so the control stops following its parent
    // in that case too.
    FParentColor = false;
    StoreColor(Value);
}

void TKEPWidgetControl::SetParentColor(bool Value) {
    if (!StoreChanged(FParentColor, Value)) return;
    // Does nothing when the flag was just cleared: the control then keeps the colour it has.
    TakeParentColor();
}

// Recursion through TakeParentColor carries the colour down the tree. A branch ends at a child
// that does not follow its parent or already has the colour, so an unchanged colour costs no
// repaint.
void TKEPWidgetControl::StoreColor(TColor Value) {
    if (!StoreChanged(FColor, Value)) return;
    ColorChanged();
    for (QObject* Object : children())
        if (auto* Child = dynamic_cast<TKEPWidgetControl*>(Object)) Child->TakeParentColor();
}

void TKEPWidgetControl::TakeParentColor() {
    if (!FParentColor) return;
    const QWidget* Parent = parentWidget();
    if (Parent == nullptr) return;
    if (const auto* Control = dynamic_cast<const TKEPWidgetControl*>(Parent)) {
        StoreColor(Control->Color());
        return;
    }
    const QColor Window = Parent->palette().color(QPalette::Window);
    StoreColor(ColorFromRGB(Window.red(), Window.green(), Window.blue()));
}

bool TKEPWidgetControl::event(QEvent* Event) {
    // Qt's own handling comes first, so the colour is taken after the base class has dealt with
    // the change.
    const bool Result = QWidget::event(Event);
    // A new parent, or a new palette (a plain parent's palette reaches its children as theirs).
    if (Event->type() == QEvent::ParentChange || Event->type() == QEvent::PaletteChange) TakeParentColor();
    return Result;
}

void TKEPWidgetControl::SetText(const std::string& Value) {
    if (StoreChanged(FText, Value)) TextChanged();
}

void TKEPWidgetControl::EndLoading() {
    if (!FLoading) return;
    // Cleared before the call, so that code run by Loaded sees a control that is no longer
    // loading. A second EndLoading does nothing.
    FLoading = false;
    Loaded();
}

std::uint64_t TKEPWidgetControl::NewPictureVersion() {
    // Counts from 1, leaving 0 free to mean "no picture". One counter serves all controls, and it
    // has no lock because everything runs on the user-interface thread.
    static std::uint64_t Last = 0;
    return ++Last;
}

void TKEPWidgetControl::Invalidate() {
    FPictureStale = true;
    // Qt merges repeated requests into one paint event, so several setters in a row cost one
    // rendering.
    update();
}

void TKEPWidgetControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TKEPWidgetControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TKEPWidgetControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TKEPWidgetControl::Click() {
    if (OnClick) OnClick(this);
}

void TKEPWidgetControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TKEPWidgetControl::Resize() {
    if (OnResize) OnResize(this);
}

TKEPCanvas& TKEPWidgetControl::Canvas() {
    KepAssert(FPaintCanvas != nullptr, ModulePath, __LINE__, "canvas outside paint");
    return *FPaintCanvas;
}

void TKEPWidgetControl::paintEvent(QPaintEvent*) {
    QPainter Painter(this);
    {
        TKEPCanvas PaintCanvas(Painter, width(), height());
        // Kept and put back on both ways out, exceptions included, so that a nested paint returns
        // to the outer canvas and Canvas() never refers to the local one after its scope has
        // ended.
        TKEPCanvas* Previous = FPaintCanvas;
        FPaintCanvas = &PaintCanvas;
        try {
            Paint();
        } catch (...) {
            FPaintCanvas = Previous;
            throw;
        }
        FPaintCanvas = Previous;
    }
    // The focus mark lies over the picture (never in it, so no copy of the control shows it):
    // a dotted frame in the highlight orange, inside the edge.
    if (FKeyboardFocus && !InPaintCopy() && width() > 4 && height() > 4) {
        // At most 3 pixels, less on small controls: a 100 by 40 control gets 3, a 100 by 10 one
        // gets min(3, 24, 2) = 2, and a 5 by 5 one gets 0.
        const int Inset = std::min({3, (width() - 2) / 4, (height() - 2) / 4});
        QPen Pen(QColor(255, 108, 0));
        Pen.setStyle(Qt::DotLine);
        Pen.setWidth(1);
        Painter.setPen(Pen);
        Painter.setBrush(Qt::NoBrush);
        Painter.setRenderHint(QPainter::Antialiasing, false);
        // The extra 1 allows for the pen, which drawRect lets reach one pixel past the rectangle's
        // width and height. At width 100 and inset 3 the frame covers columns 3 to 96, leaving 3
        // free on either side.
        Painter.drawRect(rect().adjusted(Inset, Inset, -Inset - 1, -Inset - 1));
    }
}

void TKEPWidgetControl::focusInEvent(QFocusEvent* Event) {
    QWidget::focusInEvent(Event);
    const Qt::FocusReason Reason = Event->reason();
    const bool FromKeyboard =
        Reason == Qt::TabFocusReason || Reason == Qt::BacktabFocusReason || Reason == Qt::ShortcutFocusReason;
    // Focus gained by mouse, by code or by the window becoming active again counts as not from the
    // keyboard. Only update() is needed, since the mark is not part of the picture and the picture
    // stays valid.
    if (FromKeyboard != FKeyboardFocus) {
        FKeyboardFocus = FromKeyboard;
        update();
    }
}

void TKEPWidgetControl::focusOutEvent(QFocusEvent* Event) {
    QWidget::focusOutEvent(Event);
    if (FKeyboardFocus) {
        FKeyboardFocus = false;
        update();
    }
}

void TKEPWidgetControl::keyPressEvent(QKeyEvent* Event) {
    if (FKeyboardFocus && Event->modifiers() == Qt::NoModifier &&
        KeyboardInput(Event->key(), Event->isAutoRepeat())) {
        Event->accept();
        return;
    }
    // The base class ignores keys it has no use for, which lets Qt offer them to the parent.
    QWidget::keyPressEvent(Event);
}

bool TKEPWidgetControl::KeyboardInput(int Key, bool AutoRepeat) {
    if (Key != Qt::Key_Space && Key != Qt::Key_Return && Key != Qt::Key_Enter) return false;
    if (!AccessiblePressable() || !isEnabled()) return false;
    // A repeat is reported as taken though nothing happens; returning false would pass the held
    // key on to the parent.
    if (AutoRepeat) return true;
    AccessiblePress();
    return true;
}

// Calls the handlers directly, without Qt events, so FPressedInside plays no part. For a 100 by 40
// control the point is (50, 20). The left button is in the shift state for the down and gone for
// the up, as with a real mouse.
void TKEPWidgetControl::AccessiblePress() {
    const int X = width() / 2;
    const int Y = height() / 2;
    MouseDown(TMouseButton::mbLeft, TShiftState{TShiftStateItem::ssLeft}, X, Y);
    MouseUp(TMouseButton::mbLeft, TShiftState{}, X, Y);
    Click();
}

void TKEPWidgetControl::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // Qt also sends resize events without a change of size (for example before rendering a
    // hidden widget); only real changes reach the control.
    if (Event->size() == FNotifiedSize) return;
    // Size and stale flag are both set before Resize, so a handler that asks for the picture gets
    // one rendered at the new size.
    FNotifiedSize = Event->size();
    FPictureStale = true;
    Resize();
}

void TKEPWidgetControl::changeEvent(QEvent* Event) {
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::EnabledChange) EnabledChanged();
}

void TKEPWidgetControl::mousePressEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ButtonOf(Event->button(), Button)) return;
    const QPoint P = Event->position().toPoint();
    // Remembered for the release, which makes a click only of a left press that began here. It is
    // set before MouseDown so that the handler already finds it in place.
    if (Button == TMouseButton::mbLeft) FPressedInside = true;
    MouseDown(Button, ShiftStateFromQt(Event->modifiers(), Event->buttons()), P.x(), P.y());
}

void TKEPWidgetControl::mouseReleaseEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ButtonOf(Event->button(), Button)) return;
    const QPoint P = Event->position().toPoint();
    MouseUp(Button, ShiftStateFromQt(Event->modifiers(), Event->buttons()), P.x(), P.y());
    // The order is up, then click. The flag is cleared before Click runs, and a release outside
    // the control ends the press without a click.
    if (Button == TMouseButton::mbLeft && FPressedInside) {
        FPressedInside = false;
        if (rect().contains(P)) Click();
    }
}

void TKEPWidgetControl::mouseDoubleClickEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ButtonOf(Event->button(), Button)) return;
    const QPoint P = Event->position().toPoint();
    TShiftState Shift = ShiftStateFromQt(Event->modifiers(), Event->buttons());
    Shift.Include(TShiftStateItem::ssDouble);
    if (Button == TMouseButton::mbLeft) {
        // Qt sends press, release, double click, release. The flag stays false here so that the
        // last release does not fire a second Click after DblClick.
        FPressedInside = false;
        DblClick();
    }
    MouseDown(Button, Shift, P.x(), P.y());
}

void TKEPWidgetControl::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint P = Event->position().toPoint();
    MouseMove(ShiftStateFromQt(Event->modifiers(), Event->buttons()), P.x(), P.y());
}

void TKEPWidgetControl::enterEvent(QEnterEvent* Event) {
    QWidget::enterEvent(Event);
    MouseEnterNotification();
}

void TKEPWidgetControl::leaveEvent(QEvent* Event) {
    QWidget::leaveEvent(Event);
    MouseLeaveNotification();
}
