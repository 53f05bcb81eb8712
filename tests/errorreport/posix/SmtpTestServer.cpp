/*
 * Runs a Python SMTP server as a child process and reads back the messages it has stored. The
 * constructor spawns it on two pipes: the child's standard output brings the port number, and its
 * standard input stays open as long as the server should live. Message and ReceivedCount look only
 * at the numbered JSON files in the folder. TState::Stop ends and reaps the child, called by the
 * destructor or by a constructor that fails after the spawn.
 */
#include "SmtpTestServer.h"

#include "ReportFilesUnit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

struct TSmtpTestServer::TState {
    std::string Folder;
    pid_t Pid = -1;
    int Input = -1;  // the server's standard input; closing it stops the server
    int Port = 0;
    void Stop();
};

bool TSmtpTestServer::Available() { return std::string(KIV_TEST_SMTP_PYTHON) != ""; }

int TSmtpTestServer::ClosedPort() {
    // Taken and released again.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the kernel choose a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

int TSmtpTestServer::Port() const { return State_->Port; }

TSmtpTestServer::TSmtpTestServer(std::string folder) : State_(std::make_unique<TState>()) {
    State_->Folder = std::move(folder);
    int input[2];
    int output[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child; the copies made by
    // dup2 as 0 and 1 stay open. If the child kept the write end of its own input, closing Input
    // would not give it end of file.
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
    const std::string python = KIV_TEST_SMTP_PYTHON;
    const std::string script = KIV_TEST_SMTP_SCRIPT;
    // -u turns off Python's output buffering, so the port line comes through the pipe at once.
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>("-u"),
                    const_cast<char*>(script.c_str()), State_->Folder.data(), nullptr};
    const int spawned = posix_spawn(&State_->Pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // With the parent's copy closed, read reports end of file if the child exits without printing
    // a port.
    close(output[1]);
    State_->Input = input[1];
    if (spawned != 0) {
        // No child exists, so Stop must not wait for one. It is called here to close the input
        // pipe, as the destructor does not run when the constructor throws.
        State_->Pid = -1;
        close(output[0]);
        State_->Stop();
        throw std::runtime_error("cannot start " + python);
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may come in pieces, so they are joined until the line feed. The 200 ms poll lets
    // the deadline be checked while the child is silent.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{output[0], POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        char buffer[64];
        const ssize_t count = read(output[0], buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, static_cast<std::size_t>(count));
    }
    close(output[0]);
    // Empty or non-numeric text gives 0, so a timeout, an early exit and a wrong first line end in
    // the same error.
    State_->Port = std::atoi(line.c_str());
    if (State_->Port <= 0) {
        State_->Stop();
        throw std::runtime_error("the SMTP test server did not report its port");
    }
}

TSmtpTestServer::~TSmtpTestServer() { State_->Stop(); }

// Closes the input and gives the child ten seconds to leave before killing it; waitpid reaps it
// either way. Both fields are reset, so a second call does nothing.
void TSmtpTestServer::TState::Stop() {
    if (Input >= 0) close(Input);
    Input = -1;
    if (Pid <= 0) return;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Pid = -1;
}

nlohmann::json TSmtpTestServer::Message(int n) const {
    return nlohmann::json::parse(ReadFileContent(State_->Folder + "/mail" + std::to_string(n) + ".json"));
}

// Counts up from mail1.json to the first gap: with files 1, 2 and 4 the result is 2.
int TSmtpTestServer::ReceivedCount() const {
    int count = 0;
    while (std::filesystem::exists(State_->Folder + "/mail" + std::to_string(count + 1) + ".json")) ++count;
    return count;
}

}  // namespace kiv::test
