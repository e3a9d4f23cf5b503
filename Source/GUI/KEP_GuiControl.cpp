#include "KEP_GuiControl.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace {

constexpr const char* ModulePath = "Source\\GUI\\KEP_GuiControl";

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

} // namespace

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

bool IsNonWindowedControl(const QWidget* Widget) {
    const auto* Control = dynamic_cast<const TKEPWidgetControl*>(Widget);
    return Control != nullptr && !Control->IsWindowedControl();
}

TKEPWidgetControl::TKEPWidgetControl(QWidget* Parent) : QWidget(Parent) {
    // The controls paint every pixel themselves; Qt need not clear or fill beneath them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
    FFont.OnChange = [this] { FontChanged(); };
}

TKEPWidgetControl::~TKEPWidgetControl() { FFont.OnChange = nullptr; }

void TKEPWidgetControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    const QSize Old = size();
    setGeometry(ALeft, ATop, std::max(AWidth, 0), std::max(AHeight, 0));
    // Qt defers the resize event of a hidden widget until it is shown; the controls size their
    // buffers at once, as the toolkit did, so that they can be rendered before being shown.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent Event(size(), Old);
        QCoreApplication::sendEvent(this, &Event);
    }
}

void TKEPWidgetControl::SetColor(TColor Value) {
    if (StoreChanged(FColor, Value)) ColorChanged();
}

void TKEPWidgetControl::SetText(const std::string& Value) {
    if (StoreChanged(FText, Value)) TextChanged();
}

void TKEPWidgetControl::EndLoading() {
    if (!FLoading) return;
    FLoading = false;
    Loaded();
}

void TKEPWidgetControl::Invalidate() {
    FPictureStale = true;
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
    TKEPCanvas PaintCanvas(Painter, width(), height());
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

void TKEPWidgetControl::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    // Qt also sends resize events without a change of size (for example before rendering a
    // hidden widget); only real changes reach the control.
    if (Event->size() == FNotifiedSize) return;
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
    if (Button == TMouseButton::mbLeft) FPressedInside = true;
    MouseDown(Button, ShiftStateFromQt(Event->modifiers(), Event->buttons()), P.x(), P.y());
}

void TKEPWidgetControl::mouseReleaseEvent(QMouseEvent* Event) {
    TMouseButton Button;
    if (!ButtonOf(Event->button(), Button)) return;
    const QPoint P = Event->position().toPoint();
    MouseUp(Button, ShiftStateFromQt(Event->modifiers(), Event->buttons()), P.x(), P.y());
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
