// A command's failure as kivupdater-cli shows it: for each error class the exit code, the
// message on stderr and the JSON error object on stdout. Scripts on production lines read
// all three, so every class that a command can meet is pinned here by its real type.
#include "CliFailure.h"
#include "ComPortUnit.h"
#include "DeviceUnit.h"
#include "FileIOUnit.h"
#include "KivUpdaterUnit.h"
#include "NumberTextUnit.h"
#include "XmlFileUnit.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::cli;

struct TFailureCase {
    const char* Name;
    std::function<void()> Raise;
    int ExitCode;
    std::string ClassName;
    std::string JsonMessage;  // as raised
    std::string ErrText;      // what a person reads on stderr, line end included
};

void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.Name; }

class CliFailure : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(CliFailure, MapsTheClassToItsExitCodeMessageAndErrorObject)
{
    const TFailureCase& c = GetParam();
    try {
        c.Raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& e) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(ReportFailure(e, true, out, err), c.ExitCode);
        EXPECT_EQ(err.str(), c.ErrText);
        const auto json = nlohmann::ordered_json::parse(out.str());
        const nlohmann::ordered_json expected = {
            {"valid", false}, {"error", {{"class", c.ClassName}, {"message", c.JsonMessage}}}};
        EXPECT_EQ(json, expected) << out.str();
        EXPECT_EQ(json.begin().key(), "valid") << out.str();

        // Without --json stdout stays empty; the code and the message do not change.
        std::ostringstream plainOut;
        std::ostringstream plainErr;
        EXPECT_EQ(ReportFailure(e, false, plainOut, plainErr), c.ExitCode);
        EXPECT_EQ(plainOut.str(), "");
        EXPECT_EQ(plainErr.str(), c.ErrText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CliFailure,
    ::testing::Values(
        TFailureCase{"InvalidFile",
                     [] { throw EInvalidXMLException("Контрольная сумма не совпадает"); }, 2,
                     "EInvalidXMLException", "Контрольная сумма не совпадает",
                     "Неверный формат файла. Контрольная сумма не совпадает\n"},
        TFailureCase{"NotXml", [] { throw EXmlParseError("Ошибка XML в строке 1"); }, 2,
                     "EXmlParseError", "Ошибка XML в строке 1",
                     "Неверный формат файла. Ошибка XML в строке 1\n"},
        TFailureCase{"BadNumber", [] { throw EConvertError("'three' - не целое число"); }, 2,
                     "EConvertError", "'three' - не целое число",
                     "Неверный формат файла. 'three' - не целое число\n"},
        TFailureCase{"Port",
                     [] { throw EPortException("Невозможно открыть порт p: порт не найден"); },
                     5, "EPortException", "Невозможно открыть порт p: порт не найден",
                     "Невозможно открыть порт p: порт не найден\n"},
        // A device that fell silent mid-exchange: the byte counts are for scripts, not people.
        TFailureCase{"NoAnswer",
                     [] {
                         throw ENoAnswerException("Прочитанное количество байт 0 не "
                                                  "соответствует запрашиваемому количеству 131");
                     },
                     8, "ENoAnswerException",
                     "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 131",
                     std::string(DeviceSilentText) + "\n"},
        TFailureCase{"Device", [] { throw EDeviceException("Запись не удалась"); }, 6,
                     "EDeviceException", "Запись не удалась", "Запись не удалась\n"},
        // A file that cannot be read at all is no fault of its contents.
        TFailureCase{"FileIO", [] { throw EFileIOError("Не удалось прочитать файл f"); }, 1,
                     "EFileIOError", "Не удалось прочитать файл f",
                     "Не удалось прочитать файл f\n"},
        TFailureCase{"FileTooLarge", [] { throw EFileTooLargeError("Файл f слишком велик"); },
                     1, "EFileTooLargeError", "Файл f слишком велик", "Файл f слишком велик\n"},
        TFailureCase{"OtherSystemError", [] { throw EUpdaterStateError("Нет файла"); }, 1,
                     "EUpdaterStateError", "Нет файла", "Нет файла\n"},
        TFailureCase{"StandardLibrary", [] { throw std::runtime_error("boom"); }, 1,
                     "std::runtime_error", "boom", "boom\n"},
        TFailureCase{"OutOfMemory", [] { throw std::bad_alloc(); }, 1, "std::bad_alloc",
                     "std::bad_alloc", "std::bad_alloc\n"},
        // Text from a device must not drive the terminal; JSON carries it as it came.
        TFailureCase{"ControlCharacters",
                     [] { throw EDeviceException("Прибор: \x1b[2J\x01конец"); }, 6,
                     "EDeviceException", "Прибор: \x1b[2J\x01конец",
                     "Прибор: \\x1B[2J\\x01конец\n"}),
    [](const ::testing::TestParamInfo<TFailureCase>& Case) {
        return std::string(Case.param.Name);
    });

// A write that failed after pages went out adds what the device now holds after "error".
TEST(CliFailureExtra, FollowsTheErrorObjectOnlyWithJson)
{
    const EDeviceException error("Запись не удалась");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(ReportFailure(error, true, out, err, {{"complete", false}}), 6);
    const auto json = nlohmann::ordered_json::parse(out.str());
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"valid", "error", "complete"})) << out.str();
    EXPECT_EQ(json["complete"], false);
    EXPECT_EQ(err.str(), "Запись не удалась\n");

    std::ostringstream plainOut;
    std::ostringstream plainErr;
    EXPECT_EQ(ReportFailure(error, false, plainOut, plainErr, {{"complete", false}}), 6);
    EXPECT_EQ(plainOut.str(), "");
}

}  // namespace
