#pragma once
// Where the journal goes, as the technician names it (--journal, KIV_JOURNAL, the window's
// setting): "sqlite:PATH", a PostgreSQL URL (postgresql:// or postgres://), "none", or
// nothing for the default file journal.sqlite in the user's data folder.
//
// Errors: EJournalError for a text that names none of these (shown without a password), or
// when the default is asked for and the user's data folder is unknown. Threads: any.

#include <optional>
#include <string>

namespace kiv {

// The environment variable that names the journal when --journal is not given.
inline constexpr const char* JournalEnvironmentVariable = "KIV_JOURNAL";

struct TJournalLocation {
    enum class TKind { None, Sqlite, Server };
    TKind Kind = TKind::Sqlite;
    // The SQLite file: the journal itself, or a server's local copy (the default file).
    std::string File;
    // Kind Server: the address as given (it may hold a password).
    std::string ServerUrl;
};

// "" means the default file.
TJournalLocation ParseJournalLocation(const std::string& Text);
// The option when given, else KIV_JOURNAL when set and not empty, else the default file.
TJournalLocation ChooseJournalLocation(const std::optional<std::string>& Option);
// UserDataFolder()/journal.sqlite.
std::string DefaultJournalFile();
// For messages: "none", "sqlite:PATH", or the address without its password.
std::string DescribeJournalLocation(const TJournalLocation& Location);

}  // namespace kiv
