#pragma once
// A TCP relay of the tests' own on 127.0.0.1 between a station and its server, that can stop
// passing traffic as a network that drops packets does: while it drops, what either side sends is
// read and thrown away, so that the sender sees no error and no answer ever comes. New connections
// are taken all the same (and get nothing either).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace line_test {

class TcpRelay {
public:
    explicit TcpRelay(std::uint16_t serverPort) : serverPort_(serverPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(wake_) != 0)
            throw std::runtime_error("the relay cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }

    ~TcpRelay() {
        stop_ = true;
        const char byte = 0;
        if (::write(wake_[1], &byte, 1) != 1) {
        }
        thread_.join();
        for (const auto& [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t Port() const { return port_; }
    // False: from now on nothing passes, in either direction.
    void SetPassing(bool passing) { passing_ = passing; }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void Accept() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(serverPort_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            return;
        }
        pairs_.emplace_back(client, server);
    }

    // Moves what one side sent to the other, or throws it away; false when the side closed.
    bool Pass(int from, int to) {
        char buffer[16384];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) return false;
        if (!passing_) return true;
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n = ::send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const auto& [client, server] : pairs_) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) return;
            // The pairs polled; one accepted now waits for the next round.
            const std::size_t polled = pairs_.size();
            if (fds[1].revents & POLLIN) Accept();
            std::vector<std::pair<int, int>> kept(pairs_.begin() + static_cast<std::ptrdiff_t>(polled), pairs_.end());
            for (std::size_t i = 0; i < polled; ++i) {
                const auto [client, server] = pairs_[i];
                const pollfd& c = fds[2 + 2 * i];
                const pollfd& s = fds[3 + 2 * i];
                bool open = true;
                if (c.revents & (POLLIN | POLLHUP | POLLERR)) open = Pass(client, server);
                if (open && (s.revents & (POLLIN | POLLHUP | POLLERR))) open = Pass(server, client);
                if (open) {
                    kept.emplace_back(client, server);
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            pairs_ = std::move(kept);
        }
    }

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> passing_{true};
    std::atomic<bool> stop_{false};
    std::vector<std::pair<int, int>> pairs_;
    std::thread thread_;
};

}  // namespace line_test
