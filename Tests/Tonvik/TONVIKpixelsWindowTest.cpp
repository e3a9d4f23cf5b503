// The windows' pictures at a device pixel ratio of 1: fixed by their SHA-256 (over the RGB32
// pixels of a grab) with a fixed background grain, and the pictures the controls keep between
// paints equal to a fresh render of every control after a run of changes.
#include "KEP_Common.h"
#include "TONVIKsurvey.h"
#include "TONVIKwindowfixture.h"

#include <QCryptographicHash>
#include <QImage>
#include <QResizeEvent>
#include <gtest/gtest.h>
#include <string>

namespace {

using PixelsWindowTest = TonvikWindowTest;

QImage Grab(QWidget& W) { return W.grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::string HashOf(const QImage& Image) {
    const QByteArray Bytes(reinterpret_cast<const char*>(Image.constBits()),
                           static_cast<int>(Image.sizeInBytes()));
    return QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The grain is drawn from the program-wide generator at every resize; a fixed seed followed by
// a resize event makes it repeatable.
void RegrainWith(QWidget& W, std::uint32_t Seed) {
    SetGeneralRandomSeed(Seed);
    QResizeEvent Event(W.size(), W.size());
    QApplication::sendEvent(&W, &Event);
    W.update();
}

// Every custom control below W renders its picture again at the next paint.
void MakeEveryPictureStale(QWidget& W) {
    for (QWidget* Child : W.findChildren<QWidget*>())
        if (auto* Control = dynamic_cast<TKEPWidgetControl*>(Child)) Control->Invalidate();
}

struct TRecordedPicture {
    const char* Name;
    const char* Sha256;
};

// Recorded on Debian 12 (Qt 6.4, fonts-liberation, fonts-wine). A deliberate change of a
// window's look records the new value here; the failing grab is saved for a look first.
constexpr TRecordedPicture Recorded[] = {
    {"main-start", "0eb948f68390e023c29434fba96c31010113252e9af9dca8a72d8e9f2e32ba20"},
    {"main-full-test", "fa3ee952d92ebb0d39f85181b959f8a70b5672894f12a440828b3a33c913073a"},
    {"main-training", "8557c56b9bc9de3b40cb63cf09e57df69b6cf5e2d9eb4d069724945d06ad6f32"},
    {"main-training-moved", "820ddf6f8f6d4d0e0e568c2664561d2d2af86eb4de358da750399cf29fff847b"},
    {"setup", "0623dc836597c581b08ea6d73909c572a0a8d9e4c8a55dea5fd750051a61f882"},
    {"survey", "31d59b5c32d03c4724fbca4f80a0d5b75d2aa6fc8698d8e6f51297c10e44e652"},
};

TEST_F(PixelsWindowTest, WindowsShowTheirRecordedPictures) {
    std::size_t Next = 0;
    auto Check = [&](QWidget& W, const std::string& Name) {
        // The clip indicator follows the peak timer: one tick fixes its picture.
        Main->PeakCheck.stop();
        Main->PeakCheckTimer();
        QApplication::processEvents();
        const QImage Image = Grab(W);
        ASSERT_LT(Next, std::size(Recorded));
        EXPECT_EQ(Name, Recorded[Next].Name);
        const std::string Hash = HashOf(Image);
        if (Hash != Recorded[Next].Sha256) {
            const std::string File = PictureFolder() + "/changed-" + Name + ".png";
            Image.save(QString::fromStdString(File));
            ADD_FAILURE() << Name << " looks different from its recorded picture (" << Hash << "), see "
                          << File;
        }
        ++Next;
    };
    StartProgram();
    SetGeneralRandomSeed(12345);
    Main->resize(Main->width() + 1, Main->height());
    QApplication::processEvents();
    Main->resize(Main->width() - 1, Main->height());
    Check(*Main, "main-start");
    Main->MiTestStart->trigger();
    Check(*Main, "main-full-test");
    Main->MiTestTrainingGain->trigger();
    Check(*Main, "main-training");
    Main->SliderFrequency->SetPosition(2500);
    Main->SliderGain->SetPosition(3);
    Main->LbSelectionMouseDown(Main->LbSelectionA);
    Check(*Main, "main-training-moved");
    Setup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Setup.get()));
    RegrainWith(*Setup, 778);
    Check(*Setup, "setup");
    Setup->hide();
    SetGeneralRandomSeed(999);
    TFmSurvey Survey(Main.get());
    Survey.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Survey));
    Check(Survey, "survey");
    EXPECT_EQ(Next, std::size(Recorded));
}

// After slider drags, selections, answers, caption changes and a resize, what the window shows
// from its kept pictures is what every control renders from scratch.
TEST_F(PixelsWindowTest, KeptPicturesEqualFreshRenders) {
    StartProgram();
    Main->MiTestTrainingGain->trigger();
    QApplication::processEvents();
    Main->PeakCheck.stop();
    auto Drag = [](TGuiSliderGDI* S, int X) {
        S->MouseMove(TShiftState{TShiftStateItem::ssLeft}, X, 4);
        QApplication::processEvents();
    };
    for (int X : {10, 150, 60, 178, 0}) {
        Drag(Main->SliderFrequency, X);
        Drag(Main->SliderBandwidth, 178 - X);
        Drag(Main->SliderVolume, X / 2);
    }
    for (TGuiLabel* Selection :
         {Main->LbSelectionB, Main->LbSelectionA, Main->LbSelectionX, Main->LbSelectionB}) {
        Main->LbSelectionMouseDown(Selection);
        QApplication::processEvents();
    }
    Main->LbXisAClick();
    QApplication::processEvents();
    Main->ClipLED->SetBrightness_Percent(55);
    Main->LbInformation->SetCaption("a longer information line than before");
    QApplication::processEvents();
    Main->resize(Main->width() + 40, Main->height() + 10);
    QApplication::processEvents();
    const QImage Kept = Grab(*Main);
    MakeEveryPictureStale(*Main);
    const QImage Fresh = Grab(*Main);
    EXPECT_EQ(Kept.size(), Fresh.size());
    EXPECT_TRUE(Kept == Fresh) << "a control shows a picture that differs from its fresh render";
}

} // namespace
