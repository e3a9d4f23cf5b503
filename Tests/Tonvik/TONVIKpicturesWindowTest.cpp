#include "TONVIKsurvey.h"
#include "TONVIKwindowfixture.h"

#include <QImage>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using PicturesWindowTest = TonvikWindowTest;

// Saves what a person should look at and checks the few things a picture must show.
TEST_F(PicturesWindowTest, WindowsRenderOffscreen) {
    StartProgram();
    const std::string Folder = PictureFolder();
    auto Save = [&](QWidget& W, const std::string& Name) {
        QApplication::processEvents();
        const QImage Image = W.grab().toImage();
        EXPECT_TRUE(Image.save(QString::fromStdString(Folder + "/" + Name)));
        return Image;
    };
    const QImage Top = Save(*Main, "main-start.png");
    EXPECT_EQ(Main->ClientHeight(), 28);
    // With a file chosen the line names it, without its folder, in full.
    const std::string Song = File("Sonata in A minor.mp3");
    std::filesystem::copy_file(std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3", Song);
    Main->SelectAudioFile(Song);
    const QImage Chosen = Save(*Main, "main-audio-file.png");
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), "Sonata in A minor.mp3");
    EXPECT_NE(Chosen, Top);
    EXPECT_LE(Main->LbAudioFileValue->Left() + Main->LbAudioFileValue->Width(), Main->Client->width());
    Main->MiTestStart->trigger();
    const QImage Full = Save(*Main, "main-full-test.png");
    EXPECT_EQ(Main->ClientHeight(), Main->LbInformation->Top() + Main->LbInformation->Height() + 8);
    Main->MiTestTrainingGain->trigger();
    const QImage Training = Save(*Main, "main-training.png");
    EXPECT_GT(Training.height(), Full.height());
    EXPECT_GT(Full.height(), Top.height());

    // The X label is orange at start: somewhere in the X panel a pixel is near $006CFF.
    const QImage X = Main->PnSelectorX->grab().toImage();
    bool Orange = false;
    for (int y = 0; y < X.height() && !Orange; ++y)
        for (int x = 0; x < X.width() && !Orange; ++x) {
            const QColor C = X.pixelColor(x, y);
            Orange = C.red() > 230 && C.green() > 90 && C.green() < 130 && C.blue() < 30;
        }
    EXPECT_TRUE(Orange);

    Setup->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Setup.get()));
    Save(*Setup, "setup.png");
    Setup->hide();
    TFmSurvey Survey(Main.get());
    Survey.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Survey));
    Save(Survey, "survey.png");

    // The background's grain averages the window colour $838A95 near the edges.
    const QImage Back = Main->Client->grab().toImage();
    long R = 0, G = 0, B = 0, Count = 0;
    for (int x = 100; x < Back.width(); ++x) {
        const QColor C = Back.pixelColor(x, Back.height() - 1);
        R += C.red();
        G += C.green();
        B += C.blue();
        ++Count;
    }
    EXPECT_NEAR(static_cast<double>(R) / static_cast<double>(Count), 149, 6);
    EXPECT_NEAR(static_cast<double>(G) / static_cast<double>(Count), 138, 6);
    EXPECT_NEAR(static_cast<double>(B) / static_cast<double>(Count), 131, 6);
}

} // namespace
