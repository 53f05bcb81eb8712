// What the Linux catcher does its own way: the screenshot through libjpeg-turbo and the
// version lines from uname's fields.

#include "ErrorCatcherUnit.h"
#include "ReportFilesUnit.h"
#include "TempDir.h"
#include "UnameVersion.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// Hands the catcher a known picture in place of the real screen, so the decoded file can be
// compared with it.
class TFixedGrabber : public IScreenGrabber {
public:
    TRgbImage Image;
    TRgbImage GrabScreen() override { return Image; }
};

// Flat 8x8 blocks of distinct colours survive JPEG at quality 100 almost exactly.
TRgbImage BlockImage(int width, int height) {
    TRgbImage image;
    image.Width = width;
    image.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A row of blocks adds 7, so numbers stay distinct up to a width of 56 pixels. At x =
            // 8, y = 0 the block is 1 and the colour (53, 137, 231).
            const int block = (y / 8) * 7 + x / 8;
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 53) % 256));
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 97 + 40) % 256));
            image.Pixels.push_back(static_cast<std::uint8_t>((block * 31 + 200) % 256));
        }
    return image;
}

// Reads a JPEG file back into the RGB layout of TRgbImage, three bytes a pixel, row after row.
TRgbImage DecodeJpegFile(const std::string& path) {
    const std::string data = ReadFileContent(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    // The default handler of libjpeg ends the process. Raising instead fails only the test, and
    // the catch below frees the decompressor first.
    errors.error_exit = [](j_common_ptr) { throw std::runtime_error("not a JPEG file"); };
    jpeg_create_decompress(&info);
    TRgbImage image;
    try {
        // The decoder reads straight from data's buffer, so data must live until decoding is over.
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
        jpeg_read_header(&info, TRUE);
        // Must stand between these two calls: jpeg_read_header sets a default colour space, and
        // jpeg_start_decompress works with the one it finds.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        image.Width = static_cast<int>(info.output_width);
        image.Height = static_cast<int>(info.output_height);
        image.Pixels.resize(static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 3);
        while (info.output_scanline < info.output_height) {
            // jpeg_read_scanlines moves output_scanline on, so the target row is worked out anew
            // for each call.
            JSAMPROW row = image.Pixels.data() + static_cast<std::size_t>(info.output_scanline) * image.Width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    } catch (...) {
        jpeg_destroy_decompress(&info);
        throw;
    }
    jpeg_destroy_decompress(&info);
    return image;
}

}  // namespace

TEST(PosixReport, ScreenshotIsAJpegOfTheGrabbedPictureByDefault) {
    const fs::path folder = test::MakeTempDir("kiv-errorreport-jpeg-");
    TFixedGrabber grabber;
    grabber.Image = BlockImage(56, 24);
    // The screenshot switch and the encoder are left alone, as the catcher's defaults are what
    // this test checks.
    TErrorCatcher catcher;
    catcher.SetProgramFile((folder / "KivUpdater").string());
    catcher.SetScreenGrabber(&grabber);
    catcher.SetCollectSystemInfo(false);
    catcher.ProcessException(nullptr, std::runtime_error("x"), "", "");

    const TRgbImage decoded = DecodeJpegFile(catcher.ScreenshotFileName());
    // Removed before the checks, so a failed ASSERT does not leave the folder behind.
    fs::remove_all(folder);
    ASSERT_EQ(decoded.Width, 56);
    ASSERT_EQ(decoded.Height, 24);
    int worst = 0;
    // The sizes have to be asserted first, as the decoded length also indexes the original's
    // pixels.
    for (std::size_t i = 0; i < decoded.Pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(decoded.Pixels[i]) - int(grabber.Image.Pixels[i])));
    // JPEG is lossy even at quality 100, so each colour byte may differ by up to 6 of 255.
    EXPECT_LE(worst, 6);
}

TEST(PosixReport, ReleaseNumbersAndServicePack) {
    struct TCase {
        const char* Release;
        std::uint32_t Major, Minor, Build;
    };
    // The rows cover text after the third number, a fourth number that is ignored, a missing third
    // number that counts as 0, and a release with no numbers at all.
    const TCase cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"5.15.146.1-microsoft-standard-WSL2", 5, 15, 146},
        {"4.19", 4, 19, 0},
        {"custom", 0, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Release);
        const TOSVersionInfo info = OSVersionInfoFrom("Linux", c.Release, "#1 SMP");
        EXPECT_EQ(info.MajorVersion, c.Major);
        EXPECT_EQ(info.MinorVersion, c.Minor);
        EXPECT_EQ(info.BuildNumber, c.Build);
        EXPECT_EQ(info.PlatformId, 2u);
        EXPECT_EQ(info.ServicePack, std::string("Linux ") + c.Release + " #1 SMP");
    }
    // Cut at 128 characters.
    const std::string longVersion(200, 'x');
    // "Linux 6.1 " takes 10 characters, so the uncut text would have 210.
    EXPECT_EQ(OSVersionInfoFrom("Linux", "6.1", longVersion).ServicePack.size(), 128u);
}
