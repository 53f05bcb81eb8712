#pragma once
// A real PostgreSQL server for a test (pg-test-server: a copy of a template cluster, on a Unix
// socket in the test's own folder, run as an unprivileged user), a database `kiv` owned by
// the role `station`, and a superuser connection to look at what arrived.

#include "TestKit.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kiv::test {

class TPgTestServer {
public:
    static constexpr const char* Password = "station-Secret-42";

    explicit TPgTestServer(std::string Dir) : Dir_(std::move(Dir))
    {
        Script("start " + ShellQuote(KIV_PG_TEMPLATE) + ' ' + ShellQuote(Dir_) + " 5432");
        Admin("CREATE ROLE station LOGIN PASSWORD '" + std::string(Password) + "'");
        Admin("CREATE DATABASE kiv OWNER station");
    }
    ~TPgTestServer() { Script("stop " + ShellQuote(Dir_)); }
    TPgTestServer(const TPgTestServer&) = delete;
    TPgTestServer& operator=(const TPgTestServer&) = delete;

    void Stop() { Script("stop " + ShellQuote(Dir_)); }
    void Kill() { Script("kill " + ShellQuote(Dir_)); }
    void Restart() { Script("restart " + ShellQuote(Dir_)); }

    // The station's address; Password empty leaves it to the password file.
    std::string Url(const std::string& Database = "kiv", const std::string& Secret = Password) const
    {
        return "postgresql://station" + (Secret.empty() ? "" : ':' + Secret) + "@/" + Database +
               "?host=" + Dir_ + "&port=5432";
    }

    // Runs Sql as the superuser in Database; the first column of every row.
    std::vector<std::string> Admin(const std::string& Sql, const std::string& Database = "postgres") const
    {
        const std::string info = "host=" + Dir_ + " port=5432 user=kivadmin password=kivadmin-test dbname=" + Database;
        std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(info.c_str()), PQfinish);
        std::vector<std::string> values;
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            ADD_FAILURE() << PQerrorMessage(conn.get());
            return values;
        }
        std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(conn.get(), Sql.c_str()), PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            ADD_FAILURE() << Sql << ": " << PQresultErrorMessage(result.get());
            return values;
        }
        for (int row = 0; row < PQntuples(result.get()); ++row)
            values.push_back(PQgetvalue(result.get(), row, 0));
        return values;
    }
    std::size_t Count(const std::string& Sql) const
    {
        const auto values = Admin(Sql, "kiv");
        return values.empty() ? 0 : std::stoul(values[0]);
    }

private:
    void Script(const std::string& Arguments) const
    {
        const std::string command = ShellQuote(KIV_PG_TEST_SERVER) + ' ' + Arguments + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string Dir_;
};

}  // namespace kiv::test
