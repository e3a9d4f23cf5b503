/*
 * Drives a three-entry select box inside a shown host widget, by direct calls of its mouse
 * handlers and through real Qt events, and checks the selection, the change reports, the popup and
 * the rendered pixels. The fixture fixes width, font, radius and colours, and the click zones and
 * pixel positions in the tests are computed from those values. OnChange feeds a shared counter, so
 * a test that first selects an entry by code sets the counter back to 0 before the step it
 * measures. Filling the list leaves nothing selected, so tests start at ItemIndex -1.
 */
#include "KEP_GuiSelectBox.h"

#include <QAction>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Counts repaint requests and still passes each one on, so the box behaves as usual while a test
// compares the count before and after a call.
class TCountingSelectBox : public TGuiSelectBox {
public:
    using TGuiSelectBox::TGuiSelectBox;
    int Invalidations = 0;
    void Invalidate() override {
        ++Invalidations;
        TGuiSelectBox::Invalidate();
    }
};

// TColor holds blue in the high byte and red in the low one, while QImage pixels are the other way
// round: the face colour 0x9DAEBD is therefore read back as 0xBDAE9D in the picture tests.
constexpr TColor WindowColor = 0x838A95;
constexpr TColor FaceColor = 0x9DAEBD;

// The setup dialog's driver box (217 pixels wide) with three entries.
class SelectBoxTest : public ::testing::Test {
protected:
    // The font is set before the radius because the button width takes up a new font only when
    // alignment, arrow width or radius changes. OnChange is attached last, so filling the list
    // cannot touch the counter.
    void SetUp() override {
        Host = std::make_unique<QWidget>();
        Host->resize(400, 66);
        Host->show();
        Box = new TCountingSelectBox(Host.get());
        Box->SetBounds(81, 8, 217, 22);
        Box->SetFont(TKEPFont("Arial", 11, {TFontStyle::fsBold}));
        Box->SetArrowColor(clBlack);
        Box->SetLineColor(clBlack);
        Box->SetButtonColor(WindowColor);
        Box->SetSelectBoxColor(FaceColor);
        Box->SetRadius(5);
        Box->SetAntiAlias(TGuiAntiAlias::gaaLinear4x);
        Box->show();
        Box->SetItems({"ASIO4ALL v2", "Dummy", "Null"});
        Box->OnChange = [this](TObject* Sender) {
            EXPECT_EQ(Sender, Box);
            ++Changes;
        };
    }

    // A right click leaves the popup open; it is closed here while the box still exists. The menu
    // is null until a first right click has made it.
    void TearDown() override {
        if (Box->PopupMenu()) Box->PopupMenu()->Close();
    }

    // Calls the handler directly, without a release event. Y is fixed at 11, the middle of the 22
    // pixel height, since the tests vary X alone.
    void LeftClick(int X) { Box->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, X, 11); }
    void RightClick() { Box->MouseDown(TMouseButton::mbRight, {TShiftStateItem::ssRight}, 100, 11); }

    std::unique_ptr<QWidget> Host;
    // Owned by Host as its Qt child, so it must not be deleted here.
    TCountingSelectBox* Box = nullptr;
    int Changes = 0;
};

TEST_F(SelectBoxTest, ButtonWidthFollowsAlignmentArrowWidthAndRadius) {
    // max(max(5 div 2, 1) + 4, |-11|) + 1 div 2 + 1
    EXPECT_EQ(Box->ButtonWidth(), 12);
    struct TCase {
        TAlignment Alignment;
        int ArrowWidth;
        int Radius;
        int Expected;
    };
    // For radius 30, half of it plus 4 is 19, which beats the font height of 11, and the arrow
    // width 1 makes 20. The last row restores the fixture's settings, so the font check after the
    // loop starts from 12 again.
    const TCase cases[] = {
        {TAlignment::taCenter, 3, 5, 14},       // 11 + 0 + 3
        {TAlignment::taCenter, 1, 30, 20},      // max(15 + 4, 11) + 1
        {TAlignment::taLeftJustify, 1, 5, 14},  // 0 + 12 + 2
        {TAlignment::taRightJustify, 2, 5, 16}, // 0 + 12 + 4
        {TAlignment::taCenter, 1, 5, 12},
    };
    for (const TCase& c : cases) {
        Box->SetAlignment(c.Alignment);
        Box->SetArrowWidth(c.ArrowWidth);
        Box->SetRadius(c.Radius);
        EXPECT_EQ(Box->ButtonWidth(), c.Expected) << static_cast<int>(c.Alignment) << " " << c.ArrowWidth;
    }
    // A later font change keeps the width until one of the three settings changes.
    Box->SetFont(TKEPFont("Arial", 20));
    EXPECT_EQ(Box->ButtonWidth(), 12);
    Box->SetRadius(6);
    // max(6 div 2 + 4, 20) + 1 = 21: the 20 is the height of the font set earlier, which the width
    // takes up now.
    EXPECT_EQ(Box->ButtonWidth(), 21);
    // Negative radii become 0.
    Box->SetRadius(-3);
    EXPECT_EQ(Box->Radius(), 0);
}

TEST_F(SelectBoxTest, ClicksInTheArrowZonesStep) {
    struct TCase {
        TAlignment Alignment;
        int X;
        int Expected; // from ItemIndex 1
    };
    // The rows sit on both sides of each zone edge. Measured from the right, the edge pixel itself
    // belongs to the inner neighbour: 217 - 12 = 205 is still the middle and 206 steps forward;
    // with 14 pixel buttons 217 - 14 = 203 steps back and 217 - 28 = 189 does nothing.
    const TCase cases[] = {
        // Centre: 12 pixels at each end.
        {TAlignment::taCenter, 0, 0},
        {TAlignment::taCenter, 11, 0},
        {TAlignment::taCenter, 12, 1},
        {TAlignment::taCenter, 205, 1},
        {TAlignment::taCenter, 206, 2},
        {TAlignment::taCenter, 216, 2},
        // Left-justified text: both arrows at the right end, 14 pixels each, next outermost.
        {TAlignment::taLeftJustify, 216, 2},
        {TAlignment::taLeftJustify, 204, 2},
        {TAlignment::taLeftJustify, 203, 0},
        {TAlignment::taLeftJustify, 190, 0},
        {TAlignment::taLeftJustify, 189, 1},
        // Right-justified text: both arrows at the left end, previous outermost.
        {TAlignment::taRightJustify, 13, 0},
        {TAlignment::taRightJustify, 14, 2},
        {TAlignment::taRightJustify, 27, 2},
        {TAlignment::taRightJustify, 28, 1},
    };
    for (const TCase& c : cases) {
        Box->SetAlignment(c.Alignment);
        // Starting from the middle entry tells a step back (0), a step forward (2) and no step (1)
        // apart without any wrapping. This call can report a change itself, hence the reset after
        // it.
        Box->SetItemIndex(1);
        Changes = 0;
        LeftClick(c.X);
        EXPECT_EQ(Box->ItemIndex(), c.Expected) << static_cast<int>(c.Alignment) << " at " << c.X;
        EXPECT_EQ(Changes, c.Expected == 1 ? 0 : 1);
    }
}

TEST_F(SelectBoxTest, QtMouseClicksStepAndOpenThePopup) {
    // Nothing is selected yet, so the forward arrow picks entry 0; the back arrow then wraps from
    // 0 to 2.
    QTest::mouseClick(Box, Qt::LeftButton, Qt::NoModifier, QPoint(214, 11));
    EXPECT_EQ(Box->ItemIndex(), 0);
    QTest::mouseClick(Box, Qt::LeftButton, Qt::NoModifier, QPoint(3, 11));
    EXPECT_EQ(Box->ItemIndex(), 2);
    EXPECT_EQ(Changes, 2);
    QTest::mouseClick(Box, Qt::RightButton, Qt::NoModifier, QPoint(100, 11));
    ASSERT_NE(Box->PopupMenu(), nullptr);
    EXPECT_TRUE(Box->PopupMenu()->IsShown());
    EXPECT_TRUE(Box->PopupMenu()->Item(2).Checked);
}

TEST_F(SelectBoxTest, SteppingWrapsAround) {
    Box->SetItemIndex(2);
    Box->SelectNext();
    EXPECT_EQ(Box->ItemIndex(), 0);
    Box->SelectPrevious();
    EXPECT_EQ(Box->ItemIndex(), 2);
    // Three reports: the direct selection of 2, the wrap to 0 and the wrap back to 2.
    EXPECT_EQ(Changes, 3);

    Box->SetItems({"a", "b", "c"});
    Changes = 0;
    // The two directions differ without a selection: forward picks the first entry, back does
    // nothing.
    Box->SelectPrevious(); // nothing selected: nothing happens
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Changes, 0);
    Box->SelectNext();
    EXPECT_EQ(Box->ItemIndex(), 0);
    EXPECT_EQ(Changes, 1);

    Box->SetItems({"only"});
    Box->SetItemIndex(0);
    Changes = 0;
    Box->SelectNext(); // wraps onto itself: no change
    Box->SelectPrevious();
    EXPECT_EQ(Box->ItemIndex(), 0);
    EXPECT_EQ(Changes, 0);

    // With an empty list there is no entry to wrap to, so both the methods and clicks in both
    // arrow zones must leave -1.
    Box->Clear();
    Box->SelectNext();
    Box->SelectPrevious();
    LeftClick(0);
    LeftClick(216);
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Changes, 0);
}

// The index is limited to -1 up to count - 1 first and compared with the current one afterwards.
// That is why 3 reports nothing while 2 is selected, and why 0 on an empty list stays -1.
TEST_F(SelectBoxTest, ItemIndexIsClamped) {
    Box->SetItemIndex(10);
    EXPECT_EQ(Box->ItemIndex(), 2);
    EXPECT_EQ(Changes, 1);
    Box->SetItemIndex(3);
    EXPECT_EQ(Changes, 1);
    Box->SetItemIndex(-5);
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Changes, 2);
    Box->SetItemIndex(-1);
    EXPECT_EQ(Changes, 2);
    Box->Clear();
    Box->SetItemIndex(0);
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Changes, 2);
}

TEST_F(SelectBoxTest, ItemsAndClearResetTheIndexWithoutOnChange) {
    Box->SetItemIndex(1);
    Changes = 0;
    const int invalidations = Box->Invalidations;
    // Index 1 would also exist in the new two-entry list, yet the selection is dropped, with
    // exactly one repaint request.
    Box->SetItems({"1 / 2", "3 / 4"});
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Box->Items(), (std::vector<std::string>{"1 / 2", "3 / 4"}));
    EXPECT_EQ(Changes, 0);
    EXPECT_EQ(Box->Invalidations, invalidations + 1);

    Box->SetItemIndex(0);
    EXPECT_EQ(Changes, 1);
    const int beforeClear = Box->Invalidations;
    Box->Clear();
    EXPECT_TRUE(Box->Items().empty());
    EXPECT_EQ(Box->ItemIndex(), -1);
    EXPECT_EQ(Changes, 1);
    // Unlike SetItems, Clear requests no repaint, even though an entry was selected.
    EXPECT_EQ(Box->Invalidations, beforeClear);
}

TEST_F(SelectBoxTest, PopupListsTheEntriesAndChoosingOneSelectsIt) {
    Box->SetItemIndex(1);
    Changes = 0;
    RightClick();
    TGuiPopupMenu* menu = Box->PopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsShown());
    // A wrong count must end the test here, because the loop below reads three entries by index.
    ASSERT_EQ(menu->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu->Item(i).Caption, Box->Items()[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(menu->Item(i).RadioItem);
        EXPECT_EQ(menu->Item(i).Checked, i == 1);
        // The tag carries the entry's position in the list, independent of its caption.
        EXPECT_EQ(menu->Item(i).Tag, i);
    }
    const std::vector<QAction*> actions = menu->Actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0]->text().toStdString(), "ASIO4ALL v2");
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[2]->isChecked());

    // Triggering the action stands for the user's choice and runs the same signal path without a
    // real click on the menu.
    actions[2]->trigger();
    EXPECT_EQ(Box->ItemIndex(), 2);
    EXPECT_EQ(Changes, 1);

    // The same menu object is reused and rebuilt; the marked entry changes nothing.
    RightClick();
    EXPECT_EQ(Box->PopupMenu(), menu);
    ASSERT_EQ(menu->Count(), 3);
    EXPECT_TRUE(menu->Item(2).Checked);
    // The actions are fetched again after the second right click, since the rebuild may have
    // replaced the objects in the earlier vector. Entry 2 is already selected, so choosing it
    // reports nothing.
    menu->Actions()[2]->trigger();
    EXPECT_EQ(Changes, 1);
    menu->Actions()[0]->trigger();
    EXPECT_EQ(Box->ItemIndex(), 0);
    EXPECT_EQ(Changes, 2);
}

TEST_F(SelectBoxTest, RightClickOnAnEmptyListGivesAnEmptyPopup) {
    Box->Clear();
    RightClick();
    // The menu is made even when there is nothing to list, so callers see an empty menu here and
    // not null.
    ASSERT_NE(Box->PopupMenu(), nullptr);
    EXPECT_EQ(Box->PopupMenu()->Count(), 0);
    EXPECT_TRUE(Box->PopupMenu()->Actions().empty());
    EXPECT_EQ(Changes, 0);
}

TEST_F(SelectBoxTest, MenuClickHandlerInsistsOnAMenuEntry) {
    TObject notAnEntry;
    try {
        Box->MenuItemClick(&notAnEntry);
        // Reached when the call returns normally; without it a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no assertion";
    } catch (const EKEPAssertion& e) {
        EXPECT_STREQ(e.what(), "Assertion fehlges");
        EXPECT_EQ(e.Module(), "Source\\GUI\\KEP_GuiSelectBox");
    }
    EXPECT_THROW(Box->MenuItemClick(nullptr), EKEPAssertion);
    EXPECT_EQ(Box->ItemIndex(), -1);
}

TEST_F(SelectBoxTest, DisabledBoxIgnoresTheMouse) {
    int downs = 0;
    Box->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    Box->SetEnabled(false);
    LeftClick(0);
    LeftClick(216);
    RightClick();
    EXPECT_EQ(Box->ItemIndex(), -1);
    // The menu is still null, so the disabled box turned the right click away before building one.
    EXPECT_EQ(Box->PopupMenu(), nullptr);
    EXPECT_EQ(downs, 0);
    Box->SetEnabled(true);
    // The same click that was ignored above now steps and fires OnMouseDown, which shows that the
    // handler was attached all along.
    LeftClick(216);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(Box->ItemIndex(), 0);
}

// Mean brightness of a rectangle of a picture.
double MeanLevel(const QImage& Image, int X0, int Y0, int X1, int Y1) {
    double sum = 0;
    int n = 0;
    for (int y = Y0; y < Y1; ++y)
        for (int x = X0; x < X1; ++x, ++n) sum += qGray(Image.pixel(x, y));
    return n ? sum / n : 0;
}

TEST_F(SelectBoxTest, PictureShowsFaceArrowsAndSelectedText) {
    for (TGuiAntiAlias aa : {TGuiAntiAlias::gaaLinear4x, TGuiAntiAlias::gaaNone}) {
        SCOPED_TRACE(static_cast<int>(aa));
        Box->SetAntiAlias(aa);
        Box->SetItemIndex(-1);
        Box->RenderNow();
        // A deep copy, because the next render draws into the same buffer and this picture is the
        // baseline for finding the text.
        const QImage empty = Box->Buffer().Image().copy();
        ASSERT_EQ(empty.width(), 217);
        // Face colour between the separators, black arrows in the middle of each button zone.
        EXPECT_EQ(empty.pixel(100, 11) & 0xFFFFFF, 0xBDAE9Du);
        // The face colour has a grey level of about 176, so a mean below 60 needs mostly arrow
        // pixels in the sample, with room for smoothed edges.
        EXPECT_LT(MeanLevel(empty, 5, 9, 8, 13), 60);
        EXPECT_LT(MeanLevel(empty, 209, 9, 212, 13), 60);
        // The rounded corner shows the control colour (clBtnFace, not the face colour).
        EXPECT_NE(empty.pixel(0, 0) & 0xFFFFFF, 0xBDAE9Du);

        Box->SetItemIndex(0);
        Box->RenderNow();
        const QImage text = Box->Buffer().Image().copy();
        // Start values outside the picture, so the first differing pixel sets both. If right is
        // still -1 after the scan, no text was drawn. The scan leaves out the button zones and the
        // border rows.
        int left = 1000, right = -1;
        for (int y = 2; y < 20; ++y)
            for (int x = 14; x < 203; ++x)
                if (text.pixel(x, y) != empty.pixel(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0);
        // The middle column of 217 pixels is (217 - 1) / 2 = 108; the tolerance allows for uneven
        // space beside the first and last glyph.
        EXPECT_NEAR((left + right) / 2.0, 108, 3); // centred
        EXPECT_GT(right - left, 40);               // "ASIO4ALL v2"
    }
}

TEST_F(SelectBoxTest, AlternateOutlineAndOtherAlignmentsRender) {
    Box->SetItemIndex(1);
    Box->SetAlternate(true);
    for (TAlignment alignment :
         {TAlignment::taLeftJustify, TAlignment::taRightJustify, TAlignment::taCenter}) {
        Box->SetAlignment(alignment);
        ASSERT_NO_THROW(Box->RenderNow());
        // Row 3 lies near the top edge, inside the outline, where the face colour must show with
        // each alignment.
        EXPECT_EQ(Box->Buffer().Image().pixel(108, 3) & 0xFFFFFF, 0xBDAE9Du);
    }
    // Tiny boxes draw inside their bitmap only.
    Box->SetBounds(0, 0, 3, 2);
    // A width of 3 is less than a single 12 pixel button, so the zones would overlap and reach
    // past the bitmap; the second size has no pixels at all.
    EXPECT_NO_THROW(Box->RenderNow());
    Box->SetBounds(0, 0, 0, 0);
    EXPECT_NO_THROW(Box->RenderNow());
}

} // namespace
