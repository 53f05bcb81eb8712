/*
 * Gives the commands one way to end and to print. An exception is classified by its class name
 * through a single table, and the exit code and the file-fault prefix both come from that entry,
 * so they cannot disagree. Text for people goes through Printable, while JSON keeps the raw
 * message and leaves escaping to the serializer. After a command has returned, ExitCodeAfterOutput
 * may still replace its code if a standard stream has failed.
 */
#include "CliCommon.h"

#include "PlatformText.h"

#include "KivUpdaterUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <iostream>
#include <memory>
#include <string_view>
#include <typeinfo>


namespace kiv::cli {

std::string ExitCodeHelp()
{
    return "Коды завершения:\n"
           "   0  успех\n"
           "   1  другая ошибка\n"
           "   2  неверный файл прошивки\n"
           "   3  прибор не готов / связь есть, но прибор сообщает о проблеме\n"
           "   4  прошивки в файле и в приборе различаются\n"
           "   5  ошибка порта\n"
           "   6  ошибка прибора\n"
           "   8  прибор не отвечает\n"
           "  64  неверная командная строка\n"
           " 130  прервано Ctrl-C (write, compare, read, watch)\n";
}

namespace {

// One row decides both the exit code and whether the message gets the file-format prefix. A new
// error class without a row ends as ExitFailure with no prefix.
struct TErrorKind {
    std::string_view ClassName;
    int ExitCode;
    bool FileContents;
};

// By class name: the port and device errors live in libraries this one does not link.
constexpr TErrorKind ErrorKinds[] = {
    {"EInvalidXMLException", ExitInvalidFile, true},
    {"EXmlParseError", ExitInvalidFile, true},
    {"EConvertError", ExitInvalidFile, true},
    {"EPortException", ExitPortError, false},
    {"EDeviceException", ExitDeviceError, false},
};

// Null means the exception is not one of the system's own or is not in the table. Names are
// compared exactly, so a derived class matches only if its ClassName() returns a listed name.
const TErrorKind* KindOf(const std::exception& e)
{
    const auto* error = dynamic_cast<const Exception*>(&e);
    if (!error)
        return nullptr;
    const std::string_view name = error->ClassName();
    for (const TErrorKind& kind : ErrorKinds)
        if (kind.ClassName == name)
            return &kind;
    return nullptr;
}

}  // namespace

int ExitCodeFor(const std::exception& e)
{
    const TErrorKind* kind = KindOf(e);
    return kind ? kind->ExitCode : ExitFailure;
}

bool IsFileContentsError(const std::exception& e)
{
    const TErrorKind* kind = KindOf(e);
    return kind && kind->FileContents;
}

std::string ErrorClassName(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Exception*>(&e))
        return error->ClassName();
    // The runtime owns the mangled name, but __cxa_demangle allocates its result with malloc,
    // hence free as the deleter. If demangling fails, the mangled name is returned.
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string UserMessage(const std::exception& e)
{
    if (IsFileContentsError(e))
        return "Неверный формат файла. " + Printable(e.what());
    return Printable(e.what());
}

// A line feed is escaped too, as \x0A, so one message stays on one line; callers add their own
// line ends outside this call.
std::string Printable(std::string_view Text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    // Writes two digits, the low eight bits only. That is enough for a single byte and for
    // controls up to 0x9F: 0x9B gives 9 and 11, shown as \x9B.
    const auto escape = [&](std::uint32_t code) {
        out += "\\x";
        out += digits[(code >> 4) & 15];
        out += digits[code & 15];
    };
    for (std::size_t i = 0; i < Text.size();) {
        const std::size_t start = i;
        // Moves i past what it read, which is what advances the loop. A negative result marks the
        // bytes from start to i as invalid.
        const std::int32_t c = text::NextCodePoint(Text, i);
        if (c < 0) {
            for (std::size_t k = start; k < i; ++k)  // not UTF-8: each byte shown
                escape(static_cast<std::uint8_t>(Text[k]));
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // The code point is shown, not its bytes: U+0085, stored as C2 85, becomes a single
            // \x85.
            escape(static_cast<std::uint32_t>(c));  // C0, DEL and C1 controls
        } else {
            out.append(Text.substr(start, i - start));
        }
    }
    return out;
}

nlohmann::ordered_json HeaderToJson(const TBootHeader& h)
{
    // An ordered_json keeps insertion order, so the fields print in the order listed here.
    return {
        {"processor", h.Processor},
        {"deviceID", h.DeviceID},
        {"bootID", h.BootID},
        {"bootVer", h.BootVer},
        {"verSecF", h.VerSecF},
        {"name", h.Name},
        {"revision", h.Revision},
        {"modification", h.Modification},
        {"keyID", h.KeyID},
        {"ParAppBoot", h.ParAppBoot},
        {"AppDeviceID", h.AppDeviceID},
        {"AppVersion", h.AppVersion},
        {"AppConfigurator", h.AppConfigurator},
        {"MAC", h.MAC},
    };
}

nlohmann::ordered_json ErrorToJson(const std::exception& e)
{
    nlohmann::ordered_json json;
    json["valid"] = false;
    // The message goes in without Printable: the dump escapes control characters below 0x20
    // itself, and escaping twice would double the backslashes.
    json["error"] = {{"class", ErrorClassName(e)}, {"message", std::string(e.what())}};
    return json;
}

void PrintJson(std::ostream& out, const nlohmann::ordered_json& json)
{
    out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void PrintJsonLine(std::ostream& out, const nlohmann::ordered_json& json)
{
    // Indent -1 keeps the document on one line, and the flush lets a reader on a pipe get each
    // line as it is produced.
    out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
        << std::flush;
}

std::string Hex8(std::int32_t Value)
{
    // Eight digits and the terminating zero. The unsigned cast below prints a negative value as
    // its bit pattern, so -1 gives FFFFFFFF.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(Value));
    return text;
}

int ReportFailure(const std::exception& e, bool json, std::ostream& out, std::ostream& err)
{
    if (json)
        PrintJson(out, ErrorToJson(e));
    err << UserMessage(e) << '\n';
    return ExitCodeFor(e);
}

int ExitCodeAfterOutput(int Code)
{
    // Buffered output can fail as late as the flush, so the state is tested after it.
    std::cout.flush();
    const bool outLost = !std::cout.good();
    std::cerr.flush();
    const bool errLost = !std::cerr.good();
    if (!outLost && !errLost)
        return Code;
    if (!errLost)
        std::cerr << "Не удалось вывести результат: стандартный вывод недоступен "
                     "(закрытый канал или нет места на диске)\n";
    return ExitFailure;
}

std::size_t TextWidth(std::string_view Text)
{
    return static_cast<std::size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx, so "Кив", six bytes long, counts as three.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    }));
}

std::string PadRight(const std::string& Text, std::size_t Width)
{
    const std::size_t width = TextWidth(Text);
    // Text already wider than Width is returned whole, never cut.
    return width >= Width ? Text : Text + std::string(Width - width, ' ');
}

std::string ProgressBar(std::int32_t Position, std::int32_t Total, int Width)
{
    // Multiplied in 64 bits, since a Position above 21474836 times 100 would overflow 32.
    const auto percent = static_cast<int>(std::int64_t{Position} * 100 / Total);
    // The clamp keeps both lengths below from going negative; the printed percentage is not
    // clamped. At 16 of 32 with Width 30, 50 * 30 / 100 fills 15 places and leaves 15 dots.
    const int filled = std::clamp(percent, 0, 100) * Width / 100;
    return '[' + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(Width - filled), '.') + "] " +
           std::to_string(percent) + "% (" + std::to_string(Position) + '/' +
           std::to_string(Total) + ')';
}

}  // namespace kiv::cli
