/*
 * Checks ShellOpenFile by pointing PATH at a temporary directory and putting the old value back
 * after the call. One test plants a fake opener there that records its argument count and first
 * argument; the other leaves the directory empty.
 */
#include "KEP_PlatformShell.h"

#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

TEST(ShellTest, OpensThePathAsOneArgumentWithoutShell) {
    QTemporaryDir Dir;
    const std::string Folder = Dir.path().toStdString();
    const std::string OldPath = std::getenv("PATH");
    {
        std::ofstream Out(Folder + "/xdg-open");
        // The record is written under another name and then moved, so the polling loop can't read
        // half a line; mv needs its full path because PATH holds only the test directory.
        Out << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > '" << Folder << "/opened.tmp'\n"
            << "/bin/mv '" << Folder << "/opened.tmp' '" << Folder << "/opened.txt'\n";
    }
    ::chmod((Folder + "/xdg-open").c_str(), 0755);
    setenv("PATH", Folder.c_str(), 1);
    const std::string Name = Folder + "/a b; $(touch x) 'q'.log";
    EXPECT_TRUE(ShellOpenFile(Name));
    std::string Seen;
    for (int i = 0; i < 400 && Seen.empty(); ++i) {
        std::ifstream In(Folder + "/opened.txt");
        std::getline(In, Seen);
        if (Seen.empty()) QThread::msleep(25);
    }
    setenv("PATH", OldPath.c_str(), 1);
    EXPECT_EQ(Seen, "1|" + Name);
}

TEST(ShellTest, MissingOpenerIsReportedNotThrown) {
    QTemporaryDir Dir;
    const std::string OldPath = std::getenv("PATH");
    setenv("PATH", Dir.path().toStdString().c_str(), 1);
    EXPECT_FALSE(ShellOpenFile("/tmp/x.log"));
    setenv("PATH", OldPath.c_str(), 1);
}

} // namespace
