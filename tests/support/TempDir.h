#pragma once
// A fresh temporary folder per test and small file helpers; portable (no POSIX calls), so
// the Windows build's tests use it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kiv::test {

inline std::filesystem::path MakeTempDir(const std::string& Prefix)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto dir = base / (Prefix + std::to_string(random() % 1'000'000'000ULL));
        std::error_code ec;
        if (std::filesystem::create_directory(dir, ec))
            return dir;
    }
    throw std::runtime_error("no temporary folder could be made under " + base.string());
}

// A fresh folder per test, removed afterwards.
class TTempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = MakeTempDir("kiv-test-");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path Dir;
};

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole content of a file; empty when it cannot be read.
inline std::string FileText(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace kiv::test
