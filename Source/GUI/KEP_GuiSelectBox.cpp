/*
 * Lets the user pick one string from a list by arrow zones, arrow keys or a popup menu. All three
 * routes end in SetItemIndex, which limits the value and, on a change, calls ItemIndexChanged to
 * fire OnChange and ask for a repaint. FButtonWidth ties input to drawing: MouseDown uses it to
 * find the zone under the mouse, and DrawSelectBox scales it to place the arrows. The popup menu
 * keeps its own entries and builds Qt actions from them each time it is shown.
 */
#include "KEP_GuiSelectBox.h"

#include <QActionGroup>
#include <QCursor>
#include <QMenu>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdlib>

namespace {
constexpr const char* ModulePath = "Source\\GUI\\KEP_GuiSelectBox";
}

// ---------------------------------------------------------------------------------------------
// TGuiPopupMenu

TGuiPopupMenu::TGuiPopupMenu() = default;
TGuiPopupMenu::~TGuiPopupMenu() = default;

TGuiMenuItem& TGuiPopupMenu::Add() {
    FItems.push_back(std::make_unique<TGuiMenuItem>());
    // The entries are held by pointer, so this reference stays valid while more are added and ends
    // with Clear or the menu itself.
    return *FItems.back();
}

void TGuiPopupMenu::Clear() {
    // A shown menu still holds actions that point at the entries.
    if (FMenu) FMenu->clear();
    FItems.clear();
}

void TGuiPopupMenu::Rebuild() {
    if (!FMenu) FMenu = std::make_unique<QMenu>();
    FMenu->clear();
    // The groups are children of the menu, and clear() removes only actions, so without this loop
    // one more group would pile up at each Popup.
    for (QActionGroup* group : FMenu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete group;
    auto* radioGroup = new QActionGroup(FMenu.get());
    radioGroup->setExclusive(true);
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        TGuiMenuItem* entry = FItems[i].get();
        QAction* action = FMenu->addAction(QString::fromStdString(entry->Caption));
        // Qt shows a mark only on checkable actions, so a checked entry is made checkable even if
        // it is no radio item.
        action->setCheckable(entry->RadioItem || entry->Checked);
        action->setChecked(entry->Checked);
        if (entry->RadioItem) radioGroup->addAction(action);
        // The entry may be freed while the menu lives on (Clear); look it up by position then.
        QObject::connect(action, &QAction::triggered, FMenu.get(), [this, i]() {
            if (i < FItems.size()) FItems[i]->Click();
        });
    }
}

void TGuiPopupMenu::Popup(int X, int Y) {
    // Rebuild also creates the menu on first use, so FMenu is not null below.
    Rebuild();
    FMenu->popup(QPoint(X, Y));
}

bool TGuiPopupMenu::IsShown() const { return FMenu && FMenu->isVisible(); }

void TGuiPopupMenu::Close() {
    if (FMenu) FMenu->hide();
}

std::vector<QAction*> TGuiPopupMenu::Actions() const {
    std::vector<QAction*> result;
    if (!FMenu) return result;
    // The menu owns the actions; the pointers handed out here go stale at the next Clear or Popup.
    for (QAction* action : FMenu->actions()) result.push_back(action);
    return result;
}

// ---------------------------------------------------------------------------------------------
// TCustomGuiSelectBox

TCustomGuiSelectBox::TCustomGuiSelectBox(QWidget* Parent) : TCustomGuiBaseAntialiasedControl(Parent) {
    SetLineColor(clBtnHighlight);
    // FButtonWidth starts at 0, so it is computed here once; being called from the constructor,
    // this runs this class's version and not an override.
    UpdateButtonWidth();
}

TCustomGuiSelectBox::~TCustomGuiSelectBox() = default;

void TCustomGuiSelectBox::SetAlignment(TAlignment Value) {
    if (StoreChanged(FAlignment, Value)) AlignmentChanged();
}

void TCustomGuiSelectBox::SetAlternate(bool Value) {
    if (StoreChanged(FAlternate, Value)) AlternateChanged();
}

void TCustomGuiSelectBox::SetArrowColor(TColor Value) {
    if (StoreChanged(FArrowColor, Value)) ArrowColorChanged();
}

void TCustomGuiSelectBox::SetArrowWidth(int Value) {
    if (StoreChanged(FArrowWidth, Value)) ArrowWidthChanged();
}

void TCustomGuiSelectBox::SetButtonColor(TColor Value) {
    if (StoreChanged(FButtonColor, Value)) ButtonColorChanged();
}

void TCustomGuiSelectBox::SetSelectBoxColor(TColor Value) {
    if (StoreChanged(FSelectBoxColor, Value)) SelectBoxColorChanged();
}

void TCustomGuiSelectBox::SetRadius(int Value) {
    // Limited before the comparison, so writing -5 to a radius of 0 counts as no change.
    Value = std::max(Value, 0);
    if (Value == FRadius) return;
    FRadius = Value;
    RadiusChanged();
}

void TCustomGuiSelectBox::SetItemIndex(int Value) {
    const int count = static_cast<int>(FItems.size());
    // The upper limit comes first, so that an empty list ends at -1: with no entries 3 becomes -1,
    // while with three entries 7 becomes 2 and -4 becomes -1.
    if (Value >= count) Value = count - 1;
    if (Value < -1) Value = -1;
    if (Value == FItemIndex) return;
    FItemIndex = Value;
    ItemIndexChanged();
}

void TCustomGuiSelectBox::SetItems(const std::vector<std::string>& Value) {
    // The argument may be the reference returned by Items(); the copy is then skipped, but the
    // index is still reset.
    if (&Value != &FItems) FItems = Value;
    FItemIndex = -1;
    Invalidate();
}

void TCustomGuiSelectBox::Clear() {
    FItems.clear();
    FItemIndex = -1;
}

void TCustomGuiSelectBox::SelectNext() {
    const int count = static_cast<int>(FItems.size());
    if (count == 0) return;
    // With nothing selected, -1 + 1 selects the first entry. In a list of one entry the index
    // stays 0, so OnChange does not fire again.
    SetItemIndex(FItemIndex < count - 1 ? FItemIndex + 1 : 0);
}

void TCustomGuiSelectBox::SelectPrevious() {
    const int count = static_cast<int>(FItems.size());
    if (count == 0) return;
    // Index 0 wraps to the last entry; with nothing selected, neither branch applies and the index
    // stays -1.
    if (FItemIndex > 0)
        SetItemIndex(FItemIndex - 1);
    else if (FItemIndex == 0)
        SetItemIndex(count - 1);
}

void TCustomGuiSelectBox::AlignmentChanged() {
    UpdateButtonWidth();
    Invalidate();
}

void TCustomGuiSelectBox::AlternateChanged() { Invalidate(); }
void TCustomGuiSelectBox::ArrowColorChanged() { Invalidate(); }

void TCustomGuiSelectBox::ArrowWidthChanged() {
    UpdateButtonWidth();
    Invalidate();
}

void TCustomGuiSelectBox::ButtonColorChanged() { Invalidate(); }

void TCustomGuiSelectBox::UpdateButtonWidth() {
    // The centred layout takes the larger of the arrow's needs and the font height, whose sign is
    // dropped. Radius 2, arrow width 1, line width 1 and font height -11 give max(max(1, 1) + 4,
    // 11) + 0 + 1 = 12; the other layouts give 0 + 12 + 2 = 14.
    if (FAlignment == TAlignment::taCenter)
        FButtonWidth = std::max(std::max(FRadius / 2, FArrowWidth) + 4, std::abs(Font().Height())) +
                       LineWidth() / 2 + FArrowWidth;
    else
        FButtonWidth = LineWidth() / 2 + 12 + 2 * FArrowWidth;
}

void TCustomGuiSelectBox::ItemIndexChanged() {
    // The new index is already stored, so the handler can read it. A handler that writes another
    // index enters SetItemIndex again before this call returns.
    if (OnChange) OnChange(this);
    Invalidate();
}

void TCustomGuiSelectBox::RadiusChanged() {
    UpdateButtonWidth();
    Invalidate();
}

void TCustomGuiSelectBox::SelectBoxColorChanged() { Invalidate(); }

void TCustomGuiSelectBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (!Enabled()) return;
    const int bw = FButtonWidth;
    switch (Button) {
    case TMouseButton::mbLeft:
        switch (FAlignment) {
        case TAlignment::taLeftJustify:
            // Both zones lie at the right edge here. With a width of 100 and a button width of 14,
            // X from 87 steps forward, 73 to 86 steps back, and 72 or less does nothing.
            if (X > Width() - bw)
                SelectNext();
            else if (X > Width() - 2 * bw)
                SelectPrevious();
            break;
        case TAlignment::taRightJustify:
            if (X < bw)
                SelectPrevious();
            else if (X < 2 * bw)
                SelectNext();
            break;
        case TAlignment::taCenter:
            if (X < bw)
                SelectPrevious();
            else if (X > Width() - bw)
                SelectNext();
            break;
        }
        // Runs after the step, so the inherited handling already finds the new index.
        TCustomGuiBaseAntialiasedControl::MouseDown(Button, Shift, X, Y);
        break;
    case TMouseButton::mbRight: {
        // The menu object is reused, so a pointer obtained from PopupMenu() stays valid across
        // right clicks; only its entries are replaced.
        if (FPopupMenu)
            FPopupMenu->Clear();
        else
            FPopupMenu = std::make_unique<TGuiPopupMenu>();
        for (int i = 0; i < static_cast<int>(FItems.size()); ++i) {
            TGuiMenuItem& entry = FPopupMenu->Add();
            entry.Caption = FItems[static_cast<std::size_t>(i)];
            entry.RadioItem = true;
            entry.Checked = i == FItemIndex;
            // The tag carries the list position to MenuItemClick. If the list shrinks while the
            // menu is open, SetItemIndex limits the tag to the new range.
            entry.Tag = i;
            entry.OnClick = [this](TObject* Sender) { MenuItemClick(Sender); };
        }
        TCustomGuiBaseAntialiasedControl::MouseDown(Button, Shift, X, Y);
        // Popup needs screen coordinates, whereas X and Y are relative to the control.
        const QPoint cursor = QCursor::pos();
        FPopupMenu->Popup(cursor.x(), cursor.y());
        break;
    }
    case TMouseButton::mbMiddle:
        TCustomGuiBaseAntialiasedControl::MouseDown(Button, Shift, X, Y);
        break;
    }
}

void TCustomGuiSelectBox::MenuItemClick(TObject* Sender) {
    auto* entry = dynamic_cast<TGuiMenuItem*>(Sender);
    // The cast yields null for a null sender or one of another type, so the check must come before
    // the tag is read.
    KEP_ASSERT(entry != nullptr, ModulePath);
    SetItemIndex(entry->Tag);
}

void TCustomGuiSelectBox::RenderBuffer() {
    // ScaleFont is false because DrawSelectBox multiplies the font size by the factor itself.
    RenderSupersampled(
        {.Control = this,
         .Color = Color(),
         .AntiAlias = AntiAlias(),
         .Transparent = Transparent(),
         .SetTargetBrush = true,
         .ScaleFont = false,
         .Beneath = BeneathPicture()},
        Buffer(), [this](TKEPCanvas& Canvas) { DrawBeneath(Canvas); },
        [this](TKEPBitmap& Bitmap) { DrawSelectBox(Bitmap); });
}

void TCustomGuiSelectBox::DrawSelectBox(TKEPBitmap& Bitmap) {
    TKEPCanvas& canvas = Bitmap.Canvas();
    const int W = Bitmap.Width();
    const int H = Bitmap.Height();
    const int f = Factor();
    const TKEPRect C = canvas.ClipRect();
    canvas.Lock();
    canvas.Font() = Font();
    canvas.Font().SetSize(Font().Size() * f);
    canvas.Brush().Color = FSelectBoxColor;
    canvas.Brush().Style = TBrushStyle::bsSolid;
    canvas.Pen().Width = f * LineWidth();
    canvas.Pen().Color = LineColor();
    // The insets keep the stroke inside the bitmap and differ by one for even pens: a pen of 4
    // gives 2 at the left and top but 1 at the right and bottom, a pen of 3 gives 1 on all sides.
    const int a = canvas.Pen().Width / 2;
    const int c = (canvas.Pen().Width - 1) / 2;

    if (FRadius < 2) {
        canvas.Rectangle(C.Left + a, C.Top + a, C.Right - c, C.Bottom - c);
    } else if (!FAlternate) {
        canvas.RoundRect(C.Left + a, C.Top + a, C.Right - c, C.Bottom - c, f * FRadius, f * FRadius);
    } else {
        const std::vector<TKEPPoint> outline =
            BuildRoundedOutline(C, FRadius, f, LineWidth(), TRoundedOutlineVariant::PanelPrecision);
        // Without an outline only the box is left out; arrows and text are still drawn.
        if (!outline.empty()) {
            canvas.Polygon(outline);
            if (LineColor() != FSelectBoxColor) canvas.Polyline(outline);
        }
    }

    // The zone width is kept in control pixels, so it is scaled to bitmap pixels here. The callee
    // may return early, which is why the unlocking stays in this method.
    DrawArrowsAndText(canvas, W, H, f * FButtonWidth);
    canvas.Unlock();
}

void TCustomGuiSelectBox::DrawArrowsAndText(TKEPCanvas& Canvas, int W, int H, int B) {
    const int f = Factor();
    const int cy = H / 2;
    using TTriangle = std::array<TKEPPoint, 3>;
    TTriangle first{};
    TTriangle second{};
    switch (FAlignment) {
    case TAlignment::taLeftJustify:
        // The arrows have to match the zones in MouseDown. At factor 1 with W = 100, H = 20 and B
        // = 14, the first triangle runs from x = 86 to its tip at 94, pointing right, and the
        // second from 80 to its tip at 72, pointing left.
        first = {{{W - B, cy - 4 * f}, {W - B, cy + 4 * f}, {W - B + 8 * f, cy}}};
        second = {{{W - 2 * B + 8 * f, cy - 4 * f}, {W - 2 * B + 8 * f, cy + 4 * f}, {W - 2 * B, cy}}};
        break;
    case TAlignment::taRightJustify:
        first = {{{B, cy - 4 * f}, {B, cy + 4 * f}, {B - 8 * f, cy}}};
        second = {{{2 * B - 8 * f, cy - 4 * f}, {2 * B - 8 * f, cy + 4 * f}, {2 * B, cy}}};
        break;
    case TAlignment::taCenter: {
        // Separators with the box pen, before the arrow pen takes over.
        Canvas.MoveTo(B, 0);
        Canvas.LineTo(B, H);
        // The last column is W - 1, so subtracting B from it mirrors the left separator: for W =
        // 100 and B = 12 the lines stand at 12 and 87.
        Canvas.MoveTo(W - 1 - B, 0);
        Canvas.LineTo(W - 1 - B, H);
        const int xl = B / 2;
        const int xr = W - 1 - B / 2;
        first = {{{xl + 2 * f, cy - 4 * f}, {xl + 2 * f, cy + 4 * f}, {xl - 2 * f, cy}}};
        second = {{{xr - 2 * f, cy - 4 * f}, {xr - 2 * f, cy + 4 * f}, {xr + 2 * f, cy}}};
        break;
    }
    }
    Canvas.Brush().Color = FArrowColor;
    Canvas.Brush().Style = TBrushStyle::bsSolid;
    Canvas.Pen().Color = LineColor();
    Canvas.Pen().Width = f * FArrowWidth;
    Canvas.Polygon(first);
    Canvas.Polygon(second);

    // The arrows are already drawn at this point, so a box with nothing selected simply has no
    // text.
    if (FItemIndex < 0 || FItemIndex >= static_cast<int>(FItems.size())) return;
    const std::string& text = FItems[static_cast<std::size_t>(FItemIndex)];
    Canvas.Brush().Style = TBrushStyle::bsClear;
    // Measured with the enlarged font that DrawSelectBox has set, so the result is in bitmap
    // pixels like W and B.
    const int tw = Canvas.TextWidth(text);
    const int th = Canvas.TextHeight(text);
    const int ty = (H - th) / 2;
    switch (FAlignment) {
    case TAlignment::taLeftJustify:
        Canvas.TextOut(B, ty, text);
        break;
    case TAlignment::taRightJustify:
        // Ends the text B pixels before the right edge: W = 100, B = 14 and a text width of 40
        // start it at 46.
        Canvas.TextOut(W - B - tw, ty, text);
        break;
    case TAlignment::taCenter:
        Canvas.TextOut((W - tw) / 2, ty, text);
        break;
    }
}

QString TCustomGuiSelectBox::AccessibleValueText() const {
    if (FItemIndex < 0 || FItemIndex >= static_cast<int>(FItems.size())) return {};
    return QString::fromStdString(FItems[static_cast<std::size_t>(FItemIndex)]);
}

// An arrow key counts as handled even if the index does not move, as in an empty list. The
// auto-repeat flag is ignored, so repeated calls from a held key keep stepping.
bool TCustomGuiSelectBox::KeyboardInput(int Key, bool) {
    if (!Enabled()) return false;
    switch (Key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        SelectPrevious();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        SelectNext();
        return true;
    default:
        return false;
    }
}
