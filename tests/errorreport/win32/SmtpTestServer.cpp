// The mail tests' server under Wine: the one scripts/test-windows started on Linux for the
// whole run, reached on loopback; its folder is a Linux path, seen through drive Z:.
#include "SmtpTestServer.h"

#include "ReportFilesUnit.h"

#include <winsock2.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kiv::test {
namespace {

std::string Environment(const char* Name) {
    const char* value = std::getenv(Name);
    return value != nullptr ? value : "";
}

// "/tmp/x/mail1.part2" as this program opens it.
std::string SeenFromWindows(const std::string& LinuxPath) { return "Z:" + LinuxPath; }

}  // namespace

struct TSmtpTestServer::TState {
    std::string Folder;  // as Windows sees it
    int Port = 0;
    int Before = 0;  // messages the server held when this object was made
};

bool TSmtpTestServer::Available() {
    return !Environment("KIV_TEST_SMTP_PORT").empty() && !Environment("KIV_TEST_SMTP_FOLDER").empty();
}

int TSmtpTestServer::ClosedPort() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(probe);
    WSACleanup();
    return ntohs(address.sin_port);
}

TSmtpTestServer::TSmtpTestServer(std::string) : State_(std::make_unique<TState>()) {
    if (!Available()) throw std::runtime_error("no SMTP test server is named in KIV_TEST_SMTP_PORT/FOLDER");
    State_->Port = std::atoi(Environment("KIV_TEST_SMTP_PORT").c_str());
    State_->Folder = SeenFromWindows(Environment("KIV_TEST_SMTP_FOLDER"));
    State_->Before = ReceivedCount();
}

TSmtpTestServer::~TSmtpTestServer() = default;

int TSmtpTestServer::Port() const { return State_->Port; }

nlohmann::json TSmtpTestServer::Message(int n) const {
    const int number = State_->Before + n;
    nlohmann::json message =
        nlohmann::json::parse(ReadFileContent(State_->Folder + "/mail" + std::to_string(number) + ".json"));
    message["raw"] = SeenFromWindows(message["raw"]);
    for (auto& part : message["parts"]) part["file"] = SeenFromWindows(part["file"]);
    return message;
}

int TSmtpTestServer::ReceivedCount() const {
    int count = 0;
    while (std::filesystem::exists(State_->Folder + "/mail" + std::to_string(count + 1) + ".json")) ++count;
    return count - (State_ ? State_->Before : 0);
}

}  // namespace kiv::test
