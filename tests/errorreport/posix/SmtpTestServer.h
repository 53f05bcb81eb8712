#pragma once
// A loopback SMTP server run by the tests (Python's aiosmtpd), storing what it receives.

#include <nlohmann/json.hpp>

#include <string>
#include <sys/types.h>

namespace kiv::test {

class TSmtpTestServer {
public:
    // Empty when no Python with aiosmtpd was found at configuration.
    static std::string Interpreter();

    // Starts the server storing into `folder`; raises std::runtime_error when it does not
    // report its port within a few seconds.
    explicit TSmtpTestServer(std::string folder);
    ~TSmtpTestServer();  // stops the server and waits for it
    TSmtpTestServer(const TSmtpTestServer&) = delete;
    TSmtpTestServer& operator=(const TSmtpTestServer&) = delete;

    int Port() const { return Port_; }

    // Summary of the n-th message received (1-based): envelope, headers, decoded parts.
    nlohmann::json Message(int n) const;

    int ReceivedCount() const;

private:
    void Stop();

    std::string Folder_;
    pid_t Pid_ = -1;
    int Input_ = -1;  // the server's standard input; closing it stops the server
    int Port_ = 0;
};

}  // namespace kiv::test
