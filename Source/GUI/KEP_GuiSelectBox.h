// A select box: one string out of a list, shown in a rounded box with two arrow buttons, without
// a drop-down window. A left click on an arrow steps to the previous or next entry (wrapping
// around); a right click opens a popup menu at the mouse cursor listing all entries as radio
// entries with the current one marked.
//
// ItemIndex is -1 (nothing selected) or a valid index: written values are clamped, and a change
// fires OnChange (also when the program writes it) and repaints. Writing Items and Clear() set
// the index to -1 without OnChange. Stepping in an empty list changes nothing.
//
// The button width (one arrow zone, control pixels) follows Alignment, ArrowWidth and Radius;
// it is recomputed only when one of those changes (and at creation), so a later change of Font
// or LineWidth keeps the previous width until then.
// User-interface thread only.
#pragma once

#include "KEP_GuiBaseControl.h"

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QAction;

// One entry of a popup menu.
class TGuiMenuItem : public TObject {
public:
    std::string Caption;
    bool RadioItem = false;
    bool Checked = false;
    int Tag = 0;
    TNotifyEvent OnClick;

    // Fires OnClick with the entry as sender.
    void Click() {
        if (OnClick) OnClick(this);
    }
};

// A popup menu of TGuiMenuItem entries shown on Qt's QMenu. Choosing an entry in the shown menu
// clicks it. The menu is rebuilt from the entries at every Popup.
class TGuiPopupMenu : public TObject {
public:
    TGuiPopupMenu();
    ~TGuiPopupMenu() override;
    TGuiPopupMenu(const TGuiPopupMenu&) = delete;
    TGuiPopupMenu& operator=(const TGuiPopupMenu&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    TGuiMenuItem& Item(int Index) { return *FItems.at(static_cast<std::size_t>(Index)); }
    TGuiMenuItem& Add();
    void Clear();

    // Shows the menu with its top-left corner at the screen position (X, Y); returns at once.
    void Popup(int X, int Y);
    bool IsShown() const;
    // Closes a shown menu.
    void Close();
    // The shown menu's actions, one per entry in entry order (for tests driving the menu).
    std::vector<QAction*> Actions() const;

private:
    void Rebuild();
    std::vector<std::unique_ptr<TGuiMenuItem>> FItems;
    std::unique_ptr<QMenu> FMenu;
};

class TCustomGuiSelectBox : public TCustomGuiBaseAntialiasedControl {
public:
    explicit TCustomGuiSelectBox(QWidget* Parent = nullptr);
    ~TCustomGuiSelectBox() override;

    TAlignment Alignment() const { return FAlignment; }
    bool Alternate() const { return FAlternate; }
    TColor ArrowColor() const { return FArrowColor; }
    int ArrowWidth() const { return FArrowWidth; }
    // Width of one arrow zone, control pixels.
    int ButtonWidth() const { return FButtonWidth; }
    TColor ButtonColor() const { return FButtonColor; }
    int ItemIndex() const { return FItemIndex; }
    const std::vector<std::string>& Items() const { return FItems; }
    int Radius() const { return FRadius; }
    TColor SelectBoxColor() const { return FSelectBoxColor; }

    void SetAlignment(TAlignment Value);
    void SetAlternate(bool Value);
    void SetArrowColor(TColor Value);
    void SetArrowWidth(int Value);
    void SetButtonColor(TColor Value);
    // Clamped to -1 ... count - 1; a change fires OnChange and repaints.
    void SetItemIndex(int Value);
    // Copies the strings; ItemIndex becomes -1 without OnChange; repaints.
    void SetItems(const std::vector<std::string>& Value);
    // Negative values become 0.
    void SetRadius(int Value);
    void SetSelectBoxColor(TColor Value);

    // Empties the list and sets ItemIndex to -1, with neither OnChange nor repaint.
    void Clear();

    // Step to the next / previous entry, wrapping around (through SetItemIndex).
    void SelectNext();
    void SelectPrevious();

    // A choice of one entry: its value is the selected entry; with the keyboard focus the
    // arrow keys step (left and up: previous, right and down: next).
    QAccessible::Role AccessibleRole() const override { return QAccessible::ComboBox; }
    QString AccessibleValueText() const override;
    bool AccessiblePressable() const override { return false; }

    // Left button: the arrow zone under X steps; right button: the popup menu of all entries
    // at the mouse cursor; then the mouse control's handling. Nothing when disabled.
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;

protected:
    bool KeyboardInput(int Key, bool AutoRepeat) override;

public:
    // The popup menu, or nullptr before the first right click.
    TGuiPopupMenu* PopupMenu() const { return FPopupMenu.get(); }
    // Click handler of the popup entries: ItemIndex := the entry's tag. The sender must be a
    // TGuiMenuItem (EKEPAssertion, Source\GUI\KEP_GuiSelectBox, otherwise).
    void MenuItemClick(TObject* Sender);

    TNotifyEvent OnChange;

protected:
    virtual void AlignmentChanged();
    virtual void AlternateChanged();
    virtual void ArrowColorChanged();
    virtual void ArrowWidthChanged();
    virtual void ButtonColorChanged();
    virtual void UpdateButtonWidth();
    virtual void ItemIndexChanged();
    virtual void RadiusChanged();
    virtual void SelectBoxColorChanged();

    void RenderBuffer() override;
    // Draws box, arrows and text into Bitmap (whose size is the control's times the factor).
    virtual void DrawSelectBox(TKEPBitmap& Bitmap);

private:
    void DrawArrowsAndText(TKEPCanvas& Canvas, int W, int H, int B);

    TAlignment FAlignment = TAlignment::taCenter;
    bool FAlternate = false;
    TColor FArrowColor = clBtnHighlight;
    int FArrowWidth = 1;
    int FButtonWidth = 0;
    TColor FButtonColor = clBtnShadow;
    int FItemIndex = -1;
    std::vector<std::string> FItems;
    int FRadius = 2;
    std::unique_ptr<TGuiPopupMenu> FPopupMenu;
    TColor FSelectBoxColor = clBtnShadow;
};

class TGuiSelectBox : public TCustomGuiSelectBox {
public:
    using TCustomGuiSelectBox::TCustomGuiSelectBox;
};
