// A fresh, empty folder of the test's own under the system's temporary folder, removed with
// everything in it when the object goes. Path() is UTF-8 text with '/' to join names to it.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <system_error>

class TTestFolder {
public:
    explicit TTestFolder(const std::string& Prefix = "kep-test") {
        std::random_device Seed;
        std::mt19937_64 Random((static_cast<unsigned long long>(Seed()) << 32) ^ Seed());
        const std::filesystem::path Temp = std::filesystem::temp_directory_path();
        // create_directory is exclusive: a name that exists, also one another process just took,
        // is passed over.
        for (int Attempt = 0; Attempt < 100 && FPath.empty(); ++Attempt) {
            const std::filesystem::path Candidate =
                Temp / (Prefix + "-" + std::to_string(Random() % 1000000000u));
            std::error_code Error;
            if (std::filesystem::create_directory(Candidate, Error)) FPath = Candidate;
        }
        if (FPath.empty()) ADD_FAILURE() << "no temporary folder could be made in " << Temp;
    }
    ~TTestFolder() {
        if (FPath.empty()) return;
        std::error_code Error;
        // Windows refuses to delete a read-only file (a test's "locked" one): everything is made
        // writable first.
        for (auto It = std::filesystem::recursive_directory_iterator(FPath, Error);
             !Error && It != std::filesystem::recursive_directory_iterator(); It.increment(Error))
            std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, Error);
        std::filesystem::remove_all(FPath, Error);
        if (Error) ADD_FAILURE() << "the temporary folder " << FPath << " stays: " << Error.message();
    }
    TTestFolder(const TTestFolder&) = delete;
    TTestFolder& operator=(const TTestFolder&) = delete;

    std::string Path() const {
        const std::u8string Text = FPath.u8string();
        return std::string(Text.begin(), Text.end());
    }
    const std::filesystem::path& FsPath() const { return FPath; }

private:
    std::filesystem::path FPath;
};
