#include "SmtpTestServer.h"

#include "ReportFilesUnit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kiv::test {

std::string TSmtpTestServer::Interpreter() { return KIV_TEST_SMTP_PYTHON; }

TSmtpTestServer::TSmtpTestServer(std::string folder) : Folder_(std::move(folder)) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const std::string python = Interpreter();
    const std::string script = KIV_TEST_SMTP_SCRIPT;
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>("-u"),
                    const_cast<char*>(script.c_str()), Folder_.data(), nullptr};
    const int spawned = posix_spawn(&Pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    Input_ = input[1];
    if (spawned != 0) {
        Pid_ = -1;
        close(output[0]);
        Stop();
        throw std::runtime_error("cannot start " + python);
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{output[0], POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        char buffer[64];
        const ssize_t count = read(output[0], buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    close(output[0]);
    Port_ = std::atoi(line.c_str());
    if (Port_ <= 0) {
        Stop();
        throw std::runtime_error("the SMTP test server did not report its port");
    }
}

TSmtpTestServer::~TSmtpTestServer() { Stop(); }

void TSmtpTestServer::Stop() {
    if (Input_ >= 0) close(Input_);
    Input_ = -1;
    if (Pid_ <= 0) return;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(Pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(Pid_, SIGKILL);
            waitpid(Pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pid_ = -1;
}

nlohmann::json TSmtpTestServer::Message(int n) const {
    return nlohmann::json::parse(ReadFileContent(Folder_ + "/mail" + std::to_string(n) + ".json"));
}

int TSmtpTestServer::ReceivedCount() const {
    int count = 0;
    while (std::filesystem::exists(Folder_ + "/mail" + std::to_string(count + 1) + ".json")) ++count;
    return count;
}

}  // namespace kiv::test
