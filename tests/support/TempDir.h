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

// UTF-8 text <-> path. std::filesystem::path(std::string) reads the ANSI code page on
// Windows; the program's names are UTF-8 everywhere.
inline std::filesystem::path PathFromUtf8(const std::string& Utf8)
{
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}
inline std::string Utf8Of(const std::filesystem::path& Path)
{
    const std::u8string text = Path.u8string();
    return std::string(text.begin(), text.end());
}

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
    std::string PathOf(const std::string& name) const { return Utf8Of(Dir / PathFromUtf8(name)); }
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        const std::string path = PathOf(name);
        std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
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
    std::ifstream in(PathFromUtf8(Path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace kiv::test
