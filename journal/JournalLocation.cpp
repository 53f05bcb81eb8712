#include "JournalLocation.h"

#include "JournalPlatform.h"
#include "JournalServer.h"
#include "JournalUnit.h"

#include <regex>

namespace kiv {
namespace {

bool StartsWith(const std::string& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

}  // namespace

std::string HidePassword(const std::string& Url)
{
    // The user-info of anything shaped like a URL, with or without "//" and a scheme
    // (postgresql://station:secret@host, postgresql:station:secret@host, station:secret@host).
    // The password runs to the last '@' before the path: one typed with a bare '@' is hidden
    // whole.
    static const std::regex userInfo(R"(^((?:[A-Za-z][A-Za-z0-9+.-]*:(?://)?)?[^/?#@:\s]*):[^/?#\s]*@)");
    // ?password=... and &password=..., and the keyword form (password=secret,
    // password = 'a b\' c'), wherever they stand.
    static const std::regex query(R"(([?&]password=)[^&#]*)", std::regex::icase);
    static const std::regex keyword(R"((^|\s)(password\s*=\s*)('(?:[^'\\]|\\.)*'?|[^\s]*))", std::regex::icase);
    std::string hidden = std::regex_replace(Url, userInfo, "$1:***@");
    hidden = std::regex_replace(hidden, query, "$1***");
    return std::regex_replace(hidden, keyword, "$1$2***");
}

std::string DefaultJournalFile()
{
    const std::string folder = journal::UserDataFolder();
    if (folder.empty())
        throw EJournalError("Не найдена папка данных пользователя для журнала: укажите --journal "
                            "sqlite:ПУТЬ");
    return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + "journal.sqlite";
}

TJournalLocation ParseJournalLocation(const std::string& Text)
{
    TJournalLocation location;
    if (Text == "none") {
        location.Kind = TJournalLocation::TKind::None;
    } else if (Text.empty()) {
        location.File = DefaultJournalFile();
    } else if (StartsWith(Text, "sqlite:")) {
        location.File = Text.substr(7);
        if (location.File.empty())
            throw EJournalError("Журнал sqlite: без пути к файлу: укажите sqlite:ПУТЬ");
    } else if (StartsWith(Text, "postgresql://") || StartsWith(Text, "postgres://")) {
        location.Kind = TJournalLocation::TKind::Server;
        location.ServerUrl = Text;
        location.File = DefaultJournalFile();
    } else {
        throw EJournalError("Неверный журнал \"" + HidePassword(Text) +
                            "\": ожидается sqlite:ПУТЬ, postgresql://пользователь@сервер/база или none");
    }
    return location;
}

TJournalLocation ChooseJournalLocation(const std::optional<std::string>& Option)
{
    if (Option)
        return ParseJournalLocation(*Option);
    return ParseJournalLocation(journal::EnvironmentText(JournalEnvironmentVariable));
}

std::string DescribeJournalLocation(const TJournalLocation& Location)
{
    switch (Location.Kind) {
    case TJournalLocation::TKind::None:
        return "none";
    case TJournalLocation::TKind::Sqlite:
        return "sqlite:" + Location.File;
    case TJournalLocation::TKind::Server:
        break;
    }
    return HidePassword(Location.ServerUrl);
}

}  // namespace kiv
