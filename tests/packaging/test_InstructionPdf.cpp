// The built instruction quotes the program's own texts: every caption, message and error
// text listed here must be both in the PDF (so the Cyrillic text really rendered) and in
// the program's sources (so a renamed message shows up here instead of leaving the guide
// quoting a text the technician never sees).

#include "ProcessKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using kiv::test::CollapseSpaces;
using kiv::test::ReadFile;
using kiv::test::RunProcess;

namespace {

std::string AppendUtf8(std::string Text, char32_t Code)
{
    if (Code < 0x80) {
        Text.push_back(static_cast<char>(Code));
    } else if (Code < 0x800) {
        Text.push_back(static_cast<char>(0xC0 | (Code >> 6)));
        Text.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    } else {
        Text.push_back(static_cast<char>(0xE0 | (Code >> 12)));
        Text.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
        Text.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
    }
    return Text;
}

// The settings document is UTF-16 (little-endian, with a byte order mark); its captions are
// all in the basic plane.
std::string Utf16LeToUtf8(const std::string& Bytes)
{
    std::string text;
    for (std::size_t i = 2; i + 1 < Bytes.size(); i += 2)
        text = AppendUtf8(std::move(text), static_cast<char32_t>(static_cast<unsigned char>(Bytes[i]) |
                                                                 static_cast<unsigned char>(Bytes[i + 1]) << 8));
    return text;
}

std::string ProgramSources()
{
    std::string all;
    for (const char* folder : {"core", "device", "settings", "ui", "errorreport"})
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KIV_SOURCE_DIR) / folder)) {
            const auto extension = entry.path().extension();
            if (extension == ".cpp" || extension == ".h")
                all += ReadFile(entry.path());
        }
    all += Utf16LeToUtf8(ReadFile(fs::path(KIV_SOURCE_DIR) / "settings/settings.xml"));
    return all;
}

std::string Trimmed(std::string Text)
{
    while (!Text.empty() && Text.back() == ' ')
        Text.pop_back();
    while (!Text.empty() && Text.front() == ' ')
        Text.erase(Text.begin());
    return Text;
}

const char* const QuotedTexts[] = {
    // The window and its dialogs.
    "Указать COM порт", "Укажите COM порт к которому подключен прибор", "Выбор порта",
    "Есть связь", "Нет связи", "Тип прибора из App:", "MAC адрес:",
    "полная информация о файле >>", "полная информация о приборе >>",
    "Полная информация о файле", "Полная информация о приборе из Boot",
    "Файлы прошивок прибора (*.kfu)", "Ячейка",
    "Вы действительно хотите выйти?", "Подтверждение выхода",
    // The readiness verdict and its reasons.
    "Прибор готов для записи", "Запись невозможна:", "Не загружен файл с прошивкой",
    "Не установлена связь с прибором", "не поддерживает обновление прошивки!",
    "Ошибка чтения Boot параметров. Не удалось считать Boot область.", "Не обнаружена область BootPar",
    "Прошивка в файле не подходит для данного прибора", "в файле:", "в приборе:",
    // The ten field captions of the settings document.
    "Тип процессора", "Тип прибора (DevID)", "Идентификатор загрузчика (BootID)",
    "Версия загрузчика (BootVer)", "Версия файла SecF.a", "Идентификатор печатной платы",
    "Ревизия печатной платы", "Вариант монтажа (mod)", "Идентификатор ключа шифрования",
    "Параметр совместимости",
    // Write, compare, image.
    "Идет запись. Пожалуйста подождите...", "Запись прошивки успешно завершена!", "Окончание записи",
    "Идет сравнение. Пожалуйста подождите", "Прошивки в файле и в приборе совпадают!",
    "Результат сравнения", "Идет считывание. Пожалуйста подождите...",
    // Error boxes and their messages.
    "Неверный формат файла.", "Контрольная сумма не совпадает", "Отсутсвует атрибут",
    "Ошибка чтения настроек", "На компьютере отсутствуют COM порты",
    "Ошибка порта", "Невозможно открыть порт", "Прочитанное количество байт",
    "Записанное количество байт не соответсвует запрашиваемому количеству",
    "Не удалось установить параметры порта!", "Не удалось восстановить прием данных. Ошибка",
    "Ошибка связи с прибором", "Запись не удалась.", "Сравнение не удалось.", "Считывание не удалось.",
    "Ошибка при записи данных! Адрес", "байт больше адреса Boot",
    "Неизвестная ошибка", "Ошибка разбора XML в файле", "Не удалось сохранить файл", "_debug",
};

TEST(InstructionPdf, QuotesTheProgramsOwnTexts)
{
    const auto extracted = RunProcess({KIV_PDFTOTEXT, "-enc", "UTF-8", KIV_INSTRUCTION_PDF, "-"});
    ASSERT_EQ(extracted.ExitCode, 0) << extracted.Output;
    const std::string pdf = CollapseSpaces(extracted.Output);
    const std::string sources = ProgramSources();
    for (const char* quoted : QuotedTexts) {
        const std::string text = Trimmed(quoted);
        EXPECT_NE(pdf.find(text), std::string::npos) << "the instruction does not quote: " << text;
        EXPECT_NE(sources.find(text), std::string::npos) << "the program no longer says: " << text;
    }
}

TEST(InstructionPdf, SamplesFolderHoldsTheSameDocument)
{
    // scripts/run starts the window in <build>/samples; Help opens the document found there.
    const fs::path copy = KIV_SAMPLES_PDF;
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(ReadFile(copy), ReadFile(KIV_INSTRUCTION_PDF));
    EXPECT_EQ(ReadFile(copy).substr(0, 5), "%PDF-");
}

}  // namespace
