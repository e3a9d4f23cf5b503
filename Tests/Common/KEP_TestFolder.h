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
        std::error_code Error;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, Error);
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
