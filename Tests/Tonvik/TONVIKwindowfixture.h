// Test support for the windows: a temporary folder holding every file of the program, the
// real main window and setup dialog created in the program's order, stand-ins for xdg-email
// and xdg-open on PATH, and helpers that wait on the event loop.
#pragma once

#include "KEP_PlatformErrorHandler.h"
#include "TONVIKaudio.h"
#include "TONVIKmain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

std::string ReadFileText(const std::string& Name);
void WriteFileText(const std::string& Name, const std::string& Text);

class TonvikWindowTest : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Root;
    std::string OldPath;
    std::vector<std::string> Errors;
    std::unique_ptr<TFmTONVIK> Main;
    std::unique_ptr<TFmSetup> Setup;

    void SetUp() override;
    void TearDown() override;

    std::string File(const std::string& Name) const { return Root + "/" + Name; }
    // Creates the main window and the setup dialog and shows the main window. With
    // UseNullDriver the settings select the null driver first (unless a driver is stored).
    void StartProgram(bool UseNullDriver = true, bool Show = true);
    // Closes and destroys the windows in the program's order.
    void StopProgram();
    // Stand-ins: xdg-email writes its arguments to mail-args.txt, xdg-open to open-args.txt.
    void InstallMailDouble();
    void InstallOpenDouble();
    std::vector<std::string> Lines(const std::string& Name) const;

public:
    // Waits (running the event loop) until Condition holds or TimeoutMs passes.
    static bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 5000);
    // Offers every modal dialog that opens to Action until it returns true (or 20 s pass).
    static void OnNextModal(std::function<bool(QWidget*)> Action);
    static std::string PictureFolder();
};
