// The journal server where the build has no PostgreSQL client (a Windows build made without
// libpq): every postgresql:// address is refused with a reason, and the journal stays in its
// SQLite file.

#include "JournalServer.h"

namespace kiv {
namespace {

[[noreturn]] void RefuseServer(const std::string& Url)
{
    throw EJournalError("Журнал " + HidePassword(Url) +
                        ": эта сборка программы не работает с PostgreSQL (она собрана без его "
                        "клиента и ведёт журнал только в файле SQLite). Укажите --journal "
                        "sqlite:ПУТЬ или none");
}

}  // namespace

TServerAddress ParseServerAddress(const std::string& Url) { RefuseServer(Url); }

std::unique_ptr<IJournalServer> MakeJournalServer(const TServerAddress& Address, TServerTimeouts,
                                                  std::stop_token)
{
    RefuseServer(Address.Url);
}

}  // namespace kiv
