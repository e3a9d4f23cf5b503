// The MP3 file dialog used the way a listener types: a path typed into the file name field
// opens the completer's pop-up, and the choice ends the dialog while the pop-up is open.
// Nothing of the dialog may stay over the main window.
#include "TONVIKwindowfixture.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using FileDialogWindowTest = TonvikWindowTest;

TEST_F(FileDialogWindowTest, ChoiceWithTheCompleterOpenLeavesNoPopupAndTheNextClickArrives) {
    // Several names share the typed beginning, so the completer has something to offer.
    const std::string Folder = File("music");
    std::filesystem::create_directories(Folder);
    for (const char* Name : {"song-a.mp3", "song-b.mp3", "song-c.mp3"})
        std::filesystem::copy_file(std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3",
                                   Folder + "/" + Name);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    Main->MiTestTrainingGainClick(); // the selectors in view
    Main->OD->setDirectory(QString::fromStdString(Folder));

    bool PopupSeen = false;
    OnNextModal([&](QWidget* Modal) {
        auto* Dialog = qobject_cast<QFileDialog*>(Modal);
        if (!Dialog || !Dialog->isVisible()) return false;
        auto* Edit = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!Edit) return false;
        Edit->setFocus();
        QTest::keyClicks(Edit, QString::fromStdString(Folder + "/song-"));
        // The completer fills its list from the file system model in the background.
        auto* Completer = Edit->completer();
        PopupSeen =
            WaitFor([&] { return Completer && Completer->popup() && Completer->popup()->isVisible(); });
        // The listener's choice ends the dialog while the pop-up is still open.
        // Its whole path in the field: a folder view not read yet cannot turn it into a folder.
        Dialog->selectFile(QString::fromStdString(Folder + "/song-b.mp3"));
        Edit->setText(QString::fromStdString(Folder + "/song-b.mp3"));
        for (QPushButton* B : Dialog->findChildren<QPushButton*>())
            if (B->isDefault()) QTest::mouseClick(B, Qt::LeftButton);
        // A dialog that did not take the choice is closed, so the failure shows below.
        QTimer::singleShot(5000, Dialog, [Dialog] {
            if (Dialog->isVisible()) Dialog->reject();
        });
        return true;
    });
    Main->LbAudioFileValueDblClick();
    ASSERT_TRUE(PopupSeen) << "the completer's pop-up never opened: the case is not reproduced";
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), "song-b.mp3");
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (QCompleter* C : Main->OD->findChildren<QCompleter*>())
        EXPECT_FALSE(C->popup() && C->popup()->isVisible());

    // A click on B, delivered through the window as a real one is, reaches the selector.
    const QPoint At = Main->PnSelectorB->mapTo(Main.get(), QPoint(50, 50));
    QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, {}, At);
    QApplication::processEvents();
    EXPECT_EQ(Main->Procedure().Selection(), 2);
}

} // namespace
