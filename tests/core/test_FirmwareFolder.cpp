// The firmware folder's index: what it lists, what it offers a device, and how it follows the
// folder's changes without reading unchanged files again.

#include "FirmwareFolderUnit.h"
#include "FirmwareTestFiles.h"
#include "KivUpdaterUnit.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using namespace kiv;
using namespace kiv::test;

namespace {

namespace fs = std::filesystem;

// A valid file for device type `deviceID` with application version `version`.
std::string Firmware(int deviceID, int version)
{
    TFirmwareText f = WorkedExample();
    f.Set("deviceID", std::to_string(deviceID));
    f.Set("AppVersion", std::to_string(version));
    // Has to come last, since both attributes set above are summed: version 21 instead of 20
    // lowers the checksum from 54 to 53. The 128 is the whole padded page.
    FixChecksum(f, 128);
    return f.Xml();
}

// Builds a folder of firmware files in the temporary directory and turns the index's answers into
// names. TFirmwareFolder answers with positions in Files(), so Names and Reason need the same
// folder object the answer came from, before its next Rescan.
class FirmwareFolderTest : public TTempDirTest {
protected:
    // The name is UTF-8 and relative to the temporary directory. Missing subfolders are created
    // first, so a test can place a file at any depth in one call.
    std::string Put(const std::string& name, const std::string& text)
    {
        fs::create_directories((Dir / PathFromUtf8(name)).parent_path());
        return WriteText(name, text);
    }
    // The device a file of type `deviceID` is made for: the worked example's own header.
    TFolderDevice Device(int deviceID, int version = 20)
    {
        // The header comes from loading a real file, so it holds just what the loader makes of
        // one.
        const std::string path = Put("device/" + std::to_string(deviceID) + ".xml",
                                     Firmware(deviceID, version));
        pugi::xml_document document;
        TKivUpdater updater(document);
        updater.LoadFromFile(path);
        // Removed at once, so that a later Rescan cannot meet the helper file and upset the
        // counts.
        fs::remove_all(Dir / "device");
        return {updater.GetFileHeader(), 4096};
    }
    std::vector<std::string> Names(const TFirmwareFolder& folder,
                                   const std::vector<std::size_t>& indices)
    {
        std::vector<std::string> names;
        for (std::size_t i : indices)
            names.push_back(folder.Files()[i].Name);
        return names;
    }
    std::string Reason(const TFirmwareFolder& folder, const std::vector<TFileVerdict>& verdicts,
                       const std::string& name)
    {
        for (const TFileVerdict& v : verdicts)
            if (folder.Files()[v.File].Name == name)
                return v.Reason;
        // An unlisted name gives this text rather than an empty one, so a failed comparison says
        // why.
        return "(" + name + " is not listed)";
    }
};

TEST_F(FirmwareFolderTest, OffersTheReadyFilesNewestFirstAndListsTheOthersWithReasons)
{
    const TFolderDevice device = Device(56);
    Put("kiv_v19.kfu", Firmware(56, 19));
    Put("новые/kiv_v21.KFU", Firmware(56, 21));  // a subfolder, Cyrillic, upper-case extension
    Put("kiv_v20.kfu", Firmware(56, 20));
    Put("other_v30.kfu", Firmware(62, 30));
    Put("broken.kfu", "<?xml version=\"1.0\"?>\n<firmware deviceID=\"56\">");
    Put("empty.kfu", "");
    Put("readme.txt", Firmware(56, 40));
    Put("a/b/c/d/too_deep.kfu", Firmware(56, 50));  // below the depth looked into

    TFirmwareFolder folder(Utf8Of(Dir));
    EXPECT_TRUE(folder.Rescan());
    EXPECT_EQ(folder.FolderError(), "");
    // Eight files were written; readme.txt drops out by its extension and too_deep.kfu by its four
    // levels of subfolders. The broken and the empty file are still listed.
    ASSERT_EQ(folder.Files().size(), 6u);
    // The time shown is the file's, in seconds since 1970: written a moment ago.
    EXPECT_NEAR(static_cast<double>(folder.Files()[0].ModifiedUnix),
                static_cast<double>(std::time(nullptr)), 3600.0);

    const TFolderChoice choice = folder.ChooseFor(device, {});
    // Written as 19, 21, 20 and offered as 21, 20, 19: the highest application version comes
    // first, even from a subfolder.
    EXPECT_EQ(Names(folder, choice.Ready),
              (std::vector<std::string>{"новые/kiv_v21.KFU", "kiv_v20.kfu", "kiv_v19.kfu"}));
    ASSERT_TRUE(choice.Best());
    EXPECT_EQ(folder.Files()[*choice.Best()].Header.AppVersion, 21);
    // The path opens the file again, Cyrillic folder included.
    pugi::xml_document document;
    TKivUpdater updater(document);
    EXPECT_NO_THROW(updater.LoadFromFile(folder.Files()[*choice.Best()].Path));

    ASSERT_EQ(choice.Unsuitable.size(), 1u);
    EXPECT_NE(Reason(folder, choice.Unsuitable, "other_v30.kfu")
                  .find("Прошивка в файле не подходит для данного прибора"),
              std::string::npos);
    ASSERT_EQ(choice.Broken.size(), 2u);
    EXPECT_NE(Reason(folder, choice.Broken, "broken.kfu"), "");
    EXPECT_NE(Reason(folder, choice.Broken, "empty.kfu"), "");

    // Another type gets the other file and none of the first type's.
    const TFolderChoice other = folder.ChooseFor(Device(62), {});
    EXPECT_EQ(Names(folder, other.Ready), (std::vector<std::string>{"other_v30.kfu"}));
    // These are the three type-56 files; the broken ones stay in a list of their own.
    EXPECT_EQ(other.Unsuitable.size(), 3u);
}

TEST(FolderChoiceText, NamesTheFileTakenAndTheOthersReadyOrTheDeviceWithoutOne)
{
    // The entries are filled by hand: the text needs only names and versions, so no folder is
    // read.
    std::vector<TFolderFile> files(3);
    files[0].Name = "kiv9r_v19.kfu";
    files[0].Header.AppVersion = 19;
    files[1].Name = "kiv9r_v21.kfu";
    files[1].Header.AppVersion = 21;
    files[2].Name = "старые/kiv9r_v20.kfu";
    files[2].Header.AppVersion = 20;
    const std::vector<std::pair<std::vector<std::size_t>, std::string>> cases = {
        {{1}, "Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21)"},
        {{1, 0}, "Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21); подходят также: "
                 "kiv9r_v19.kfu"},
        {{1, 2, 0}, "Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21); подходят также: "
                    "старые/kiv9r_v20.kfu, kiv9r_v19.kfu"},
    };
    for (const auto& [ready, text] : cases) {
        // Only Ready is filled. Its first index is named as the chosen file and the rest follow in
        // the order given, so the sorting must be done before: {1, 2, 0} names version 21, then
        // the files of 20 and 19.
        TFolderChoice choice;
        choice.Ready = ready;
        EXPECT_EQ(FolderChoiceText(files, choice, "Кив-9Р", 56), text);
    }
    // With nothing ready the device is named instead; an empty device name drops out together with
    // its comma.
    EXPECT_EQ(FolderChoiceText(files, {}, "Кив-9С", 62),
              "В папке прошивок нет прошивки для этого прибора (Кив-9С, тип 62)");
    EXPECT_EQ(FolderChoiceText(files, {}, "", 62),
              "В папке прошивок нет прошивки для этого прибора (тип 62)");
}

TEST_F(FirmwareFolderTest, ReasonsOfAFileNotReadyForTheDevice)
{
    TFirmwareText noFirmware = WorkedExample();
    noFirmware.Set("CountBytes", "0");
    // No bytes are counted now, so the payload stays in the text but out of the sum: 592 from the
    // text attributes and 77 from the numbers make 669, and the checksum is 99.
    FixChecksum(noFirmware, 0);
    Put("none.kfu", noFirmware.Xml());
    Put("fits.kfu", Firmware(56, 20));
    TFirmwareFolder folder(Utf8Of(Dir));
    folder.Rescan();

    TFolderDevice small = Device(56);
    small.BootAddress = 64;  // smaller than the one 128-byte page
    const TFolderChoice choice = folder.ChooseFor(small, {});
    EXPECT_TRUE(choice.Ready.empty());
    EXPECT_EQ(Reason(folder, choice.Unsuitable, "none.kfu"), NoFirmwareInFileText);
    // The file counts one byte, but a whole page has to fit, so 128 is set against 64.
    EXPECT_EQ(Reason(folder, choice.Unsuitable, "fits.kfu"), DoesNotFitText(128, 64));

    // The mismatch lines carry the settings' captions, as the window's verdict does.
    TFolderDevice other = Device(62);
    const TReadiness readiness =
        FileReadiness(folder.Files()[0], other, {"Процессор", "Тип прибора"});
    EXPECT_FALSE(readiness.Ready);
    // The processor is 2 on both sides, so only the type gets a line.
    EXPECT_EQ(ReasonsOf(readiness), "Прошивка в файле не подходит для данного прибора; "
                                    "Тип прибора: в файле: 56, в приборе: 62");
}

TEST_F(FirmwareFolderTest, FollowsFilesAddedReplacedAndRemoved)
{
    const TFolderDevice device = Device(56);
    Put("kiv_v19.kfu", Firmware(56, 19));
    const std::string replaced = Put("kiv_v20.kfu", Firmware(56, 20));
    TFirmwareFolder folder(Utf8Of(Dir));
    folder.Rescan();
    EXPECT_FALSE(folder.Rescan()) << "nothing changed";

    // Same size and time stamp: not read again, so the index keeps the loaded file although
    // its bytes are now broken. A new time stamp makes it read again.
    const auto stamp = fs::last_write_time(PathFromUtf8(replaced));
    std::string broken = FileText(replaced);
    // One letter is swapped, so the size stays the same; the attribute becomes XppVersion, and the
    // loader refuses a file without AppVersion.
    broken[broken.find("AppVersion")] = 'X';
    Put("kiv_v20.kfu", broken);
    // Rewriting gave the file a new time, so the old one is put back to hide the change from the
    // scan.
    fs::last_write_time(PathFromUtf8(replaced), stamp);
    EXPECT_FALSE(folder.Rescan());
    EXPECT_EQ(folder.ChooseFor(device, {}).Ready.size(), 2u);
    fs::last_write_time(PathFromUtf8(replaced), stamp + std::chrono::seconds(5));
    EXPECT_TRUE(folder.Rescan());
    EXPECT_EQ(folder.ChooseFor(device, {}).Broken.size(), 1u);

    Put("sub/kiv_v22.kfu", Firmware(56, 22));
    fs::remove(Dir / "kiv_v19.kfu");
    EXPECT_TRUE(folder.Rescan());
    const TFolderChoice choice = folder.ChooseFor(device, {});
    EXPECT_EQ(Names(folder, choice.Ready), (std::vector<std::string>{"sub/kiv_v22.kfu"}));
    // The new file and the broken kiv_v20.kfu, which stays listed.
    EXPECT_EQ(folder.Files().size(), 2u);
}

TEST_F(FirmwareFolderTest, AMissingFolderIsAReasonAndIsFollowedWhenItAppears)
{
    const std::string path = Utf8Of(Dir / PathFromUtf8("прошивки"));
    TFirmwareFolder folder(path);
    // The appearance of the error counts as a change, so the first scan returns true and the next,
    // with the folder still absent, false.
    EXPECT_TRUE(folder.Rescan());
    EXPECT_EQ(folder.FolderError(), "Папка не найдена: " + path);
    EXPECT_TRUE(folder.Files().empty());
    EXPECT_FALSE(folder.Rescan());

    // Put creates the folder itself; the same TFirmwareFolder object then finds it and clears its
    // error.
    Put("прошивки/kiv.kfu", Firmware(56, 20));
    EXPECT_TRUE(folder.Rescan());
    EXPECT_EQ(folder.FolderError(), "");
    EXPECT_EQ(folder.Files().size(), 1u);

    // A path to a regular file is a folder error too, even though that file is valid firmware.
    TFirmwareFolder notAFolder(Put("file.kfu", Firmware(56, 20)));
    notAFolder.Rescan();
    EXPECT_NE(notAFolder.FolderError(), "");
}

}  // namespace
