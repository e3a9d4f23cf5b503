#include "KEP_PlatformProfile.h"
#include "KEP_TonvikFiles.h"
#include "KEP_TonvikResults.h"
#include "KEP_TonvikTestAlloc.h"
#include "TONVIKsurvey.h"
#include "TONVIKtestpattern.h"
#include "TONVIKwindowfixture.h"

#include <QFileDialog>
#include <QMenu>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>

namespace {

const std::string Sine44 =
    std::string(KEP_TEST_FIXTURES) + "/Player/sine_44k_1k_1k5.mp3"; // L 1 kHz, R 1.5 kHz
const std::string Sine48 = std::string(KEP_TEST_FIXTURES) + "/Player/sine_48k_1k_1k5.mp3";
const std::string PinkNoiseCaption = "Pink Noise (double click to change)";
// A frame header with the reserved sampling-rate index, followed by zeros: the reader refuses it.
const std::string BadHeader = std::string("\xFF\xFB\x9C\x00", 4) + std::string(2000, '\0');

std::string Message(const std::string& Line) {
    std::string M;
    return SplitStampedLine(Line, M) ? M : "[plain] " + Line;
}

// Share of a block's energy that a sine of the given frequency (any phase) does not explain.
double ResidualShare(const float* X, int Count, double Frequency, double Rate) {
    double Ss = 0, Cc = 0, Sc = 0, Xs = 0, Xc = 0, Xx = 0;
    const double W = 2 * std::numbers::pi * Frequency / Rate;
    for (int k = 0; k < Count; ++k) {
        const double S = std::sin(W * k), C = std::cos(W * k), V = X[k];
        Ss += S * S;
        Cc += C * C;
        Sc += S * C;
        Xs += V * S;
        Xc += V * C;
        Xx += V * V;
    }
    if (Xx <= 0) return 1;
    const double Det = Ss * Cc - Sc * Sc;
    const double A = (Xs * Cc - Xc * Sc) / Det, B = (Xc * Ss - Xs * Sc) / Det;
    return std::max(0.0, Xx - (A * Xs + B * Xc)) / Xx;
}

// Classifies every block the window's handler produces on the driver's thread: 'M' for the
// file's tones (1 kHz left, 1.5 kHz right), 'N' for broadband noise on both channels, 'Z' for
// silence, '?' for anything else (the file's encoder delay at its start). Also counts the
// allocations made inside the handler and keeps the level difference of the banks.
struct TSourceProbe {
    static constexpr int Capacity = 1 << 14;
    std::array<std::atomic<char>, Capacity> Kinds{};
    std::atomic<int> Blocks{0};
    std::atomic<std::size_t> Allocations{0};
    std::atomic<double> LeftBanksDb{0}, RightBanksDb{0};

    void Attach(TFmTONVIK& Main) {
        // The handler the window installed, run as the host runs it.
        Main.AsioHost->SetOnBufferSwitch32([this, &Main, Handler = Main.AsioHost->OnBufferSwitch32()](
                                               TObject* Sender, TKEPArrayOfSingleFixedArray In,
                                               TKEPArrayOfSingleFixedArray Out) {
            {
                TAllocationCounter Count;
                Handler(Sender, In, Out);
                Allocations += Count.Allocations();
            }
            const int N = std::min(static_cast<int>(Main.AsioHost->BufferSize()), Main.Engine().BufferSize());
            const double Rate = Main.AsioHost->SampleRate();
            TTonvikAudioEngine& E = Main.Engine();
            const float *AL = E.BankBlock(0, 0), *AR = E.BankBlock(0, 1);
            double Energy = 0;
            for (int k = 0; k < N; ++k) Energy += static_cast<double>(AL[k]) * AL[k] + AR[k] * AR[k];
            char Kind = '?';
            const double L = ResidualShare(AL, N, 1000, Rate), R = ResidualShare(AR, N, 1500, Rate);
            if (Energy < 1e-12)
                Kind = 'Z';
            else if (L < 1e-3 && R < 1e-3)
                Kind = 'M';
            else if (L > 0.5 && R > 0.5)
                Kind = 'N';
            if (Kind == 'M') {
                const auto Db = [N](const float* B, const float* A) {
                    double Sb = 0, Sa = 0;
                    for (int k = 0; k < N; ++k) {
                        Sb += static_cast<double>(B[k]) * B[k];
                        Sa += static_cast<double>(A[k]) * A[k];
                    }
                    return 10 * std::log10(Sb / Sa);
                };
                LeftBanksDb = Db(E.BankBlock(1, 0), AL);
                RightBanksDb = Db(E.BankBlock(1, 1), AR);
            }
            const int Index = Blocks.load();
            if (Index < Capacity) Kinds[static_cast<std::size_t>(Index)] = Kind;
            Blocks = Index + 1;
        });
    }
    // The kinds of the blocks from First on (as far as recorded).
    std::string From(int First) const {
        std::string S;
        for (int i = std::max(First, 0); i < std::min(Blocks.load(), Capacity); ++i)
            S += Kinds[static_cast<std::size_t>(i)];
        return S;
    }
    // Waits until Count more blocks have run; returns the index of the first of them.
    int Skip(int Count) const {
        const int First = Blocks.load() + 1; // the block running now may have started before
        EXPECT_TRUE(TonvikWindowTest::WaitFor([&] { return Blocks.load() >= First + Count; }));
        return First;
    }
};

using AudioFileWindowTest = TonvikWindowTest;

TEST_F(AudioFileWindowTest, ChoosingFilesAndPinkNoise) {
    const std::string Song = File("song.mp3"), Bad = File("bad.mp3");
    std::filesystem::copy_file(Sine44, Song);
    WriteFileText(Bad, BadHeader);
    StartProgram(false);
    EXPECT_EQ(Main->OD->windowTitle().toStdString(), "Select an MP3 file");
    EXPECT_EQ(Main->OD->nameFilters(), QStringList{QStringLiteral("MP3-File (*.mp3)")});
    EXPECT_EQ(Main->OD->defaultSuffix().toStdString(), "mp3");
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), PinkNoiseCaption);
    EXPECT_EQ(Main->Player->Filename(), "");

    std::function<std::string()> Dialog;
    int Shown = 0;
    Main->ChooseAudioFile = [&] {
        ++Shown;
        return Dialog();
    };
    auto LastMessage = [&] { return Message(Main->EventLog().Lines().back()); };
    auto DoubleClick = [&] {
        QTest::mouseDClick(Main->LbAudioFileValue, Qt::LeftButton);
        QApplication::processEvents();
    };

    Dialog = [&] { return Song; };
    DoubleClick();
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(Main->Player->Filename(), Song);
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), "song.mp3");
    EXPECT_EQ(LastMessage(), "audio file song.mp3 selected");
    EXPECT_EQ(Main->LbInformation->Caption(), "audio file song.mp3 selected");
    std::size_t Count = Main->EventLog().Count();

    // Cancelled, or a file deleted after the dialog closed: nothing changes.
    Dialog = [] { return std::string(); };
    DoubleClick();
    const std::string Gone = File("gone.mp3");
    std::filesystem::copy_file(Sine44, Gone);
    Dialog = [&] {
        std::filesystem::remove(Gone);
        return Gone;
    };
    DoubleClick();
    EXPECT_EQ(Main->Player->Filename(), Song);
    EXPECT_EQ(Main->EventLog().Count(), Count);
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), "song.mp3");
    EXPECT_TRUE(Errors.empty());
    // A file that is no MPEG audio: the window names it and the reason (in the information line
    // and through the global handler) and pink noise plays; the log is left alone.
    Dialog = [&] { return Bad; };
    DoubleClick();
    const std::string Reason = "Cannot play bad.mp3: No MPEG audio frame found";
    EXPECT_EQ(Errors, std::vector<std::string>{Reason});
    EXPECT_EQ(Main->LbInformation->Caption(), Reason);
    EXPECT_EQ(Main->EventLog().Count(), Count);
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), PinkNoiseCaption);
    EXPECT_EQ(Main->Player->Filename(), "") << "pink noise plays";

    // Pink noise, then the same file again.
    Main->PuAudioFile->actions().front()->trigger();
    EXPECT_EQ(Main->Player->Filename(), "");
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), PinkNoiseCaption);
    EXPECT_EQ(LastMessage(), "pink noise selected");
    Dialog = [&] { return Song; };
    DoubleClick();
    EXPECT_EQ(Main->Player->Filename(), Song);
    EXPECT_EQ(LastMessage(), "audio file song.mp3 selected");
    EXPECT_EQ(Main->EventLog().Count(), Count + 2);
    EXPECT_EQ(Shown, 5);
}

TEST_F(AudioFileWindowTest, StoredFileIsRestoredOnlyWhileItExists) {
    const std::string Song = File("song.mp3");
    std::filesystem::copy_file(Sine44, Song);
    // Stored and present: restored and logged; the close writes it back.
    TKEPProfile(SettingsFileName()).WriteString("Test", "File", Song);
    StartProgram(false);
    EXPECT_EQ(Main->Player->Filename(), Song);
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), "song.mp3");
    EXPECT_EQ(Message(Main->EventLog().Lines().back()), "audio file song.mp3 selected");
    StopProgram();
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadString("Test", "File", ""), Song);

    // Gone since: pink noise, no line, and the next close writes an empty value.
    std::filesystem::remove(Song);
    std::filesystem::remove(TempLogFileName()); // only this run's lines
    StartProgram(false);
    EXPECT_EQ(Main->Player->Filename(), "");
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), PinkNoiseCaption);
    for (const std::string& L : Main->EventLog().Lines())
        EXPECT_EQ(L.find("audio file"), std::string::npos) << L;
    StopProgram();
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadString("Test", "File", "x"), "");

    // Present but no MPEG audio: reported, and the rest of the settings are still restored.
    WriteFileText(Song, BadHeader);
    const TKEPProfile Ini(SettingsFileName());
    Ini.WriteString("Test", "File", Song);
    Ini.WriteFloat("Test", "Volume", -12);
    StartProgram(false);
    EXPECT_EQ(Errors, std::vector<std::string>{"Cannot play song.mp3: No MPEG audio frame found"});
    EXPECT_EQ(Main->Player->Filename(), "");
    EXPECT_EQ(Main->SliderVolume->Position(), -12);
    EXPECT_EQ(Main->LbAudioFileValue->Caption(), PinkNoiseCaption);
}

TEST_F(AudioFileWindowTest, BlocksCarryTheFileAndFallBackToPinkNoiseWhileItIsGone) {
    const std::string Song = File("song.mp3"), Away = File("away.mp3");
    std::filesystem::copy_file(Sine44, Song);
    StartProgram();
    ASSERT_EQ(Main->AsioHost->SampleRate(), 44100);
    TSourceProbe Probe;
    Probe.Attach(*Main);
    struct TStopAudio {
        TFmTONVIK& M;
        ~TStopAudio() { M.AsioHost->SetActive(false); }
    } StopAudio{*Main};
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    int First = Probe.Skip(5);
    EXPECT_EQ(Probe.From(First).find_first_not_of('N'), std::string::npos) << Probe.From(First);

    // Before a test the filters stand at 0 dB and pass their input through unchanged, so each
    // block shows its source as it is.
    Main->SelectAudioFile(Song);
    ASSERT_TRUE(WaitFor([&] { return Probe.From(Probe.Blocks.load() - 5) == "MMMMM"; }));
    auto Expect = [&](char Kind) {
        const int From = Probe.Skip(10);
        const std::string Seen = Probe.From(From);
        EXPECT_EQ(Seen.find_first_not_of(Kind), std::string::npos) << Seen;
    };

    // Renamed away: pink noise from the next block on; back: the file again.
    std::filesystem::rename(Song, Away);
    Expect('N');
    std::filesystem::rename(Away, Song);
    Expect('M');
    // Pink noise from the menu, then the same file again.
    Main->MiPinkNoise->trigger();
    Expect('N');
    Main->SelectAudioFile(Song);
    Expect('M');

    // A full test (d = 10 dB at 1 kHz): bank B is 10 dB above bank A on the left tone, less on
    // the right one, 1.5 kHz being off the filters' centre.
    Main->MiTestStart->trigger();
    Probe.Skip(3); // the filters settle on their new gains
    Expect('M');
    EXPECT_NEAR(Probe.LeftBanksDb.load(), 10, 0.3);
    EXPECT_GT(Probe.RightBanksDb.load(), 3);
    EXPECT_LT(Probe.RightBanksDb.load(), Probe.LeftBanksDb.load() - 1);
    EXPECT_EQ(Probe.Allocations.load(), 0u) << "the block handler allocates";
    Main->BtMediaClick();
}

TEST_F(AudioFileWindowTest, FullTestOnAnMp3RecordsItsPathAfterTheSurvey) {
    InstallMailDouble();
    const std::string Song = File("song.mp3");
    std::filesystem::copy_file(Sine44, Song);
    StartProgram(false);
    Main->SelectAudioFile(Song);
    Main->MiTestStart->trigger();
    OnNextModal([](QWidget* Modal) {
        auto* Survey = dynamic_cast<TFmSurvey*>(Modal);
        if (!Survey) return false;
        QTest::keyClicks(Survey->EdAge, "41");
        QTest::mouseClick(Survey->LbGenderMale, Qt::LeftButton);
        QTest::mouseClick(Survey->LbOK, Qt::LeftButton);
        return true;
    });
    for (int i = 0; i < 20; ++i) {
        Main->LbSkipClick();
        Main->ResultButtonEnablerTimer();
    }
    ASSERT_FALSE(Main->LastResultsFileName().empty());
    const auto L = TTonvikEventLog::SplitLines(ExpandResults(ReadFileText(Main->LastResultsFileName())));
    ASSERT_GE(L.size(), 4u);
    EXPECT_EQ(Message(L[0]), "audio file song.mp3 selected");
    EXPECT_EQ(Message(L[L.size() - 4]).rfind("Trial 20: Skipped (", 0), 0u) << L[L.size() - 4];
    EXPECT_EQ(L[L.size() - 3], "Age: 41");
    EXPECT_EQ(L[L.size() - 2], "Gender: Male");
    EXPECT_EQ(L.back(), Song) << "the full path, unchanged, without a time stamp";
    // The choice outlives the test.
    EXPECT_EQ(Main->Player->Filename(), Song);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(AudioFileWindowTest, PlayerSettingsAndTheRateHandOver) {
    StartProgram();
    EXPECT_EQ(Main->Player->Interpolation(), TBufferInterpolation::biBSpline6Point5thOrder);
    EXPECT_EQ(Main->Player->BufferSize(), 65536);
    EXPECT_EQ(Main->Player->BlockSize(), 4096);
    EXPECT_EQ(Main->Player->SampleRate(), 44100);
    // The host reports 48 kHz: the player resamples to it, so a 48 kHz file plays 1:1.
    Main->AsioHost->SetSampleRate(48000);
    ASSERT_EQ(Main->AsioHost->SampleRate(), 48000);
    Main->AsioHostSampleRateChanged();
    EXPECT_EQ(Main->Player->SampleRate(), 48000);
    EXPECT_EQ(Main->Engine().PeakFilter(1, 1).SampleRate(), 48000);
    const std::string Song = File("song48.mp3");
    std::filesystem::copy_file(Sine48, Song);
    Main->SelectAudioFile(Song);
    EXPECT_EQ(Main->Player->ReadRatio(), 1.0f);
    Main->AsioHost->SetSampleRate(44100);
    Main->AsioHostSampleRateChanged();
    EXPECT_FLOAT_EQ(Main->Player->ReadRatio(), 48000.0f / 44100.0f);
}

using AudioFileWindowThreadsTest = TonvikWindowTest;

// The user-interface thread changes the file choice, the file's existence and the sample rate
// while the null driver runs the real handler; run under the thread checker.
TEST_F(AudioFileWindowThreadsTest, FileChoicesWhileTheDriverRuns) {
    const std::string A = File("a.mp3"), B = File("b.mp3"), Away = File("away.mp3");
    std::filesystem::copy_file(Sine44, A);
    std::filesystem::copy_file(Sine48, B);
    StartProgram(true, false);
    Main->BtMediaClick();
    ASSERT_TRUE(Main->AsioHost->Active());
    for (int i = 0; i < 60; ++i) {
        switch (i % 5) {
        case 0:
            Main->SelectAudioFile(A);
            break;
        case 1:
            std::filesystem::rename(A, Away);
            break;
        case 2:
            std::filesystem::rename(Away, A);
            Main->SelectAudioFile(B);
            break;
        case 3:
            Main->AsioHostSampleRateChanged();
            break;
        default:
            Main->MiPinkNoiseClick();
            break;
        }
        QTest::qWait(3);
    }
    EXPECT_GT(Main->Engine().MaxPeak(), 0);
    EXPECT_TRUE(Errors.empty());
    // Closed while the file plays: the host stops before the player and the blocks are freed
    // (the address checker sees a block that reaches them).
    Main->SelectAudioFile(A);
    QTest::qWait(30);
    ASSERT_TRUE(Main->AsioHost->Active());
    StopProgram();
    EXPECT_EQ(TKEPProfile(SettingsFileName()).ReadString("Test", "File", ""), A);
}

} // namespace
