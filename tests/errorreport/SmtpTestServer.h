#pragma once
// A loopback SMTP server for the mail tests (smtp_test_server.py, Python's aiosmtpd), storing
// what it receives. Linux: each server is started by the test itself. Windows (under Wine):
// scripts/test-windows starts one for the whole run and names it in KIV_TEST_SMTP_PORT and
// KIV_TEST_SMTP_FOLDER; a server object then counts the messages that came after it was made.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace kiv::test {

class TSmtpTestServer {
public:
    // False when no server can be had: no Python with aiosmtpd found at configuration (Linux),
    // no server named by the environment (Windows).
    static bool Available();

    // A port on loopback where nothing listens.
    static int ClosedPort();

    // Starts the server storing into `folder` (Linux; Windows stores where the environment
    // says); raises std::runtime_error when it does not answer within a few seconds.
    explicit TSmtpTestServer(std::string folder);
    ~TSmtpTestServer();  // stops the server and waits for it (Linux)
    TSmtpTestServer(const TSmtpTestServer&) = delete;
    TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

    int Port() const;

    // Summary of the n-th message received (1-based): envelope, headers, decoded parts; the
    // files it names are paths this program can open.
    nlohmann::json Message(int n) const;

    int ReceivedCount() const;

private:
    struct TState;
    std::unique_ptr<TState> State_;
};

}  // namespace kiv::test
