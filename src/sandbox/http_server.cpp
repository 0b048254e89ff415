#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sandbox {

namespace {

/// A connection's stream for httplib that remembers the raw request head as it is read, and
/// that can be told to write nothing more (a dropped connection).
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock)
        , readTimeoutMs_(readTimeoutMs)
        , writeTimeoutMs_(writeTimeoutMs) {}

    using httplib::Stream::write;

    bool is_readable() const override { return pos_ < len_ || waitFor(POLLIN, readTimeoutMs_); }
    bool is_writable() const override { return !dropped_ && waitFor(POLLOUT, writeTimeoutMs_); }

    ssize_t read(char* ptr, size_t size) override {
        if (pos_ >= len_) {
            if (!waitFor(POLLIN, readTimeoutMs_))
                return -1;
            const ssize_t n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            if (n <= 0)
                return n;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            if (!headComplete_) {
                head_.append(buffer_.data(), len_);
                const std::size_t end = head_.find("\r\n\r\n");
                if (end != std::string::npos) {
                    head_.resize(end + 2);
                    headComplete_ = true;
                }
            }
        }
        const std::size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable())
            return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

    const std::string& head() const { return head_; }
    void drop() { dropped_ = true; }

    /// Waits up to timeoutMs for the client to close its end (or reset); true when it did.
    /// Whatever else the client sends meanwhile is read and discarded.
    bool peerClosed(int timeoutMs) {
        pollfd p{sock_, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
        std::array<char, 512> discard{};
        const ssize_t n = ::recv(sock_, discard.data(), discard.size(), MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

private:
    bool waitFor(short events, int timeoutMs) const {
        pollfd p{sock_, events, 0};
        int r = 0;
        do
            r = ::poll(&p, 1, timeoutMs);
        while (r < 0 && errno == EINTR);
        return r > 0 && (p.revents & (events | POLLHUP)) != 0;
    }

    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (get(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        if (addr.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &a->sin_addr, text.data(), text.size());
            port = ntohs(a->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &a->sin6_addr, text.data(), text.size());
            port = ntohs(a->sin6_port);
        }
        ip = text.data();
    }

    socket_t sock_;
    int readTimeoutMs_;
    int writeTimeoutMs_;
    std::array<char, 4096> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string head_;
    bool headComplete_ = false;
    bool dropped_ = false;
};

thread_local ConnectionStream* currentConnection = nullptr;

constexpr int readTimeoutSeconds = 5;
constexpr int writeTimeoutSeconds = 5;
/// How long a connection may stay silent before its request arrives.
constexpr int requestWaitSeconds = 5;

} // namespace

HttpServer::HttpServer(Sandbox& sandbox)
    : sandbox_(sandbox) {
    set_keep_alive_max_count(1);
    set_read_timeout(readTimeoutSeconds);
    set_write_timeout(writeTimeoutSeconds);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    // httplib matches its decoded path, and "." matches neither CR nor LF: a path holding %0D or %0A
    // would get httplib's own empty 404, unlogged, in place of the sandbox's answer.
    const std::string anyPath = R"([\s\S]*)";
    Get(anyPath, handler);
    Post(anyPath, handler);
    Put(anyPath, handler);
    Patch(anyPath, handler);
    Delete(anyPath, handler);
    Options(anyPath, handler);
}

bool HttpServer::parseHead(std::string_view head, HttpRequest& out) {
    std::vector<std::string_view> lines = split(head, '\n');
    for (std::string_view& line : lines)
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    if (lines.empty())
        return false;
    const std::vector<std::string_view> requestLine = split(lines.front(), ' ');
    if (requestLine.size() != 3)
        return false;
    out.method = std::string(requestLine[0]);
    const std::string_view target = requestLine[1];
    const std::size_t q = target.find('?');
    out.path = std::string(target.substr(0, q));
    out.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    out.headers.clear();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty())
            break;
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos)
            continue;
        out.headers.emplace_back(std::string(trim(lines[i].substr(0, colon))),
                                 std::string(trim(lines[i].substr(colon + 1))));
    }
    return true;
}

// httplib internal (see the header): called once for each accepted connection.
bool HttpServer::process_and_close_socket(socket_t sock) {
    ConnectionStream stream(sock, readTimeoutSeconds * 1000, writeTimeoutSeconds * 1000);
    // Wait for the request, giving up early when the sandbox stops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(requestWaitSeconds);
    bool ready = false;
    while (!ready && !sandbox_.stopping() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{sock, POLLIN, 0};
        ready = ::poll(&p, 1, 50) > 0;
    }
    bool ok = false;
    if (ready) {
        currentConnection = &stream;
        bool closed = false;
        ok = process_request(stream, true, closed, nullptr);
        currentConnection = nullptr;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

void HttpServer::serve(const httplib::Request& req, httplib::Response& res) {
    HttpRequest request;
    if (!currentConnection || !parseHead(currentConnection->head(), request)) {
        res.status = 400;
        return;
    }
    request.body = req.body;
    const Outcome outcome = sandbox_.handle(request);
    if (outcome.drop) {
        currentConnection->drop();
        return;
    }
    const HttpResponse& r = outcome.response;
    res.status = r.status;
    for (const auto& [n, v] : r.headers)
        res.set_header(n, v);
    if (outcome.breaksTransfer()) {
        breakTransfer(outcome, res);
        return;
    }
    if (!r.contentType.empty())
        res.set_content(r.body, r.contentType);
    else
        res.body = r.body;
}

void HttpServer::breakTransfer(const Outcome& outcome, httplib::Response& res) {
    // The status line and headers go out first, announcing the whole body; then the provider sends
    // a part of it, stalls, and fails, which makes httplib close the connection.
    const std::string body = outcome.response.body;
    const std::size_t sent = std::min(outcome.cutAfterBytes.value_or(0), body.empty() ? 0 : body.size() - 1);
    const int stallMs = outcome.stallMs;
    ConnectionStream* connection = currentConnection;
    Sandbox& sandbox = sandbox_;
    res.set_content_provider(
        body.size(), outcome.response.contentType,
        [body, sent, stallMs, connection, &sandbox](std::size_t, std::size_t, httplib::DataSink& sink) {
            if (sent > 0)
                sink.write(body.data(), sent);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
            while (std::chrono::steady_clock::now() < until && !sandbox.stopping() &&
                   !connection->peerClosed(50)) {
            }
            return false;
        });
}

} // namespace sandbox
