#pragma once
// A serial device server for tests: Debian's ser2net, started by the test on 127.0.0.1 with a
// YAML file of its own, serving one pseudo-terminal (a simulator's) by RFC 2217 or raw TCP;
// a listener that never answers; and a TCP proxy that holds every piece of data for half a
// round trip each way, for a slow link. Linux only. Everything is bounded in time: a server that does not come up within
// 10 s fails the test, and the destructors end what they started.

#include "TestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::test {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
inline std::uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// True while something listens on 127.0.0.1:Port (the kernel's table, so asking does not
// take the server's one connection).
inline bool ListensOnLoopback(std::uint16_t Port)
{
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", Port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line))
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

// A socket listening on 127.0.0.1 at a port the system picks, which goes into Port; -1 when
// the system refuses one.
inline int ListenOnLoopback(int Backlog, std::uint16_t& Port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, Backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    Port = ntohs(address.sin_port);
    return fd;
}

// A listening socket on 127.0.0.1 whose queue of connections is full: the system drops every
// further connection's opening packet, so a client waits for an answer that never comes, as
// with a host that is off, without any network beyond this computer.
class TFullListener {
public:
    TFullListener()
    {
        Listen_ = ListenOnLoopback(0, Port_);
        if (Listen_ < 0)
            throw std::runtime_error("full listener: no listening socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(Port_);
        // Connections that are never accepted, until one is no longer answered.
        for (int i = 0; i < 16; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            Fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            if (errno != EINPROGRESS || ::poll(&p, 1, 500) == 0)
                return;  // this one's opening packet was dropped: the queue is full
        }
        throw std::runtime_error("full listener: the queue never filled");
    }
    ~TFullListener()
    {
        for (const int fd : Fillers_)
            ::close(fd);
        ::close(Listen_);
    }
    TFullListener(const TFullListener&) = delete;
    TFullListener& operator=(const TFullListener&) = delete;

    std::uint16_t Port() const { return Port_; }

private:
    int Listen_ = -1;
    std::uint16_t Port_ = 0;
    std::vector<int> Fillers_;
};

class TSer2Net {
public:
    // Serves Device (a pseudo-terminal) on Port, or a free port when 0; Raw: plain TCP instead
    // of RFC 2217. Dir holds the YAML file, the pid file and the server's log.
    TSer2Net(const std::string& Device, const std::string& Dir, bool Raw = false, std::uint16_t Port = 0)
    {
        for (int attempt = 0; attempt < 5 && Pid_ <= 0; ++attempt)
            TryStart(Device, Dir, Raw, Port);
        if (Pid_ <= 0)
            throw std::runtime_error("ser2net did not come up; see " + Dir + "/ser2net.log");
    }
    ~TSer2Net() { Stop(SIGTERM); }
    TSer2Net(const TSer2Net&) = delete;
    TSer2Net& operator=(const TSer2Net&) = delete;

    std::uint16_t Port() const { return Port_; }
    std::string Url(const char* Scheme = "rfc2217") const
    {
        return std::string(Scheme) + "://127.0.0.1:" + std::to_string(Port_);
    }
    // Ends the server at once, as a pulled plug or a crash would.
    void Kill() { Stop(SIGKILL); }
    bool Running() const { return Pid_ > 0; }

private:
    void TryStart(const std::string& Device, const std::string& Dir, bool Raw, std::uint16_t Port)
    {
        Port_ = Port ? Port : FreeLoopbackPort();
        const std::string config = Dir + "/ser2net.yaml";
        {
            std::ofstream out(config);
            out << "%YAML 1.1\n---\n"
                << "connection: &kiv\n"
                << "  accepter: " << (Raw ? "" : "telnet(rfc2217),") << "tcp,127.0.0.1," << Port_ << "\n"
                << "  connector: serialdev," << Device << ",9600n81,local\n"
                << "  options:\n"
                << "    chardelay: false\n"
                << "    max-connections: 1\n";
        }
        const int log = ::open((Dir + "/ser2net.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // -n: stay in the foreground as the test's child; -u: no lock files in /var/lock.
        Pid_ = SpawnProgram("/usr/sbin/ser2net",
                            {"-n", "-u", "-c", config, "-P", Dir + "/ser2net.pid"}, Dir + "/ser2net.out", log);
        if (log >= 0)
            ::close(log);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            if (ListensOnLoopback(Port_))
                return;
            int status = 0;
            if (::waitpid(Pid_, &status, WNOHANG) == Pid_) {
                Pid_ = -1;  // the port was taken meanwhile, most likely: another one
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Stop(SIGKILL);
    }

    void Stop(int Signal)
    {
        if (Pid_ <= 0)
            return;
        ::kill(Pid_, Signal);
        if (WaitForExit(Pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5)) == -2)
            ADD_FAILURE() << "ser2net did not end on signal " << Signal;
        Pid_ = -1;
    }

    pid_t Pid_ = -1;
    std::uint16_t Port_ = 0;
};

// A TCP proxy on 127.0.0.1 that delays every byte by half of RoundTrip in each direction,
// one connection at a time, to the target port on 127.0.0.1.
class TDelayProxy {
public:
    TDelayProxy(std::uint16_t Target, std::chrono::milliseconds RoundTrip)
        : Target_(Target), Half_(RoundTrip / 2)
    {
        Listen_ = ListenOnLoopback(4, Port_);
        if (Listen_ < 0)
            throw std::runtime_error("proxy: no listening socket");
        Thread_ = std::thread([this] { Run(); });
    }
    ~TDelayProxy()
    {
        Stop_ = true;
        Thread_.join();
        ::close(Listen_);
    }
    TDelayProxy(const TDelayProxy&) = delete;
    TDelayProxy& operator=(const TDelayProxy&) = delete;

    std::uint16_t Port() const { return Port_; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(Port_); }

private:
    using Clock = std::chrono::steady_clock;
    struct TPiece {
        Clock::time_point Due;
        std::string Bytes;
    };

    static int ConnectTo(std::uint16_t Port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(Port);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void Run()
    {
        while (!Stop_) {
            pollfd listen{Listen_, POLLIN, 0};
            if (::poll(&listen, 1, 50) <= 0)
                continue;
            const int client = ::accept4(Listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int one = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int server = ConnectTo(Target_);
            if (server >= 0)
                Relay(client, server);
            ::close(client);
            if (server >= 0)
                ::close(server);
        }
    }

    // Until either side closes or the proxy stops.
    void Relay(int Client, int Server)
    {
        const int fds[2] = {Client, Server};
        std::deque<TPiece> queued[2];  // [0]: client to server, [1]: server to client
        bool open = true;
        while (!Stop_ && open) {
            const auto now = Clock::now();
            for (int i = 0; i < 2; ++i)
                while (!queued[i].empty() && queued[i].front().Due <= now) {
                    const std::string& piece = queued[i].front().Bytes;
                    if (::send(fds[1 - i], piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size()))
                        open = false;
                    queued[i].pop_front();
                }
            // To the microsecond: a wait rounded up to whole milliseconds would add up to one
            // to every piece in each direction, on top of the round trip asked for.
            auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(20));
            for (int i = 0; i < 2; ++i)
                if (!queued[i].empty())
                    wait = std::min(wait, std::max(std::chrono::nanoseconds{0}, queued[i].front().Due - Clock::now()));
            const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
            pollfd p[2] = {{Client, POLLIN, 0}, {Server, POLLIN, 0}};
            if (::ppoll(p, 2, &timeout, nullptr) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
                if (n <= 0)
                    open = false;
                else
                    queued[i].push_back({Clock::now() + Half_, std::string(buffer, static_cast<std::size_t>(n))});
            }
        }
    }

    std::uint16_t Target_;
    std::chrono::milliseconds Half_;
    int Listen_ = -1;
    std::uint16_t Port_ = 0;
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

}  // namespace kiv::test
