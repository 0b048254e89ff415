#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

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
        : m_sock(sock)
        , m_readTimeoutMs(readTimeoutMs)
        , m_writeTimeoutMs(writeTimeoutMs) {}

    using httplib::Stream::write;

    bool is_readable() const override { return m_pos < m_len || waitFor(POLLIN, m_readTimeoutMs); }
    bool is_writable() const override { return !m_dropped && waitFor(POLLOUT, m_writeTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_pos >= m_len) {
            if (!waitFor(POLLIN, m_readTimeoutMs))
                return -1;
            const ssize_t n = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0)
                return n;
            m_pos = 0;
            m_len = static_cast<std::size_t>(n);
            if (!m_headComplete) {
                m_head.append(m_buffer.data(), m_len);
                const std::size_t end = m_head.find("\r\n\r\n");
                if (end != std::string::npos) {
                    m_head.resize(end + 2);
                    m_headComplete = true;
                }
            }
        }
        const std::size_t n = std::min(size, m_len - m_pos);
        std::memcpy(ptr, m_buffer.data() + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable())
            return -1;
        return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(::getsockname, ip, port);
    }
    socket_t socket() const override { return m_sock; }

    const std::string& head() const { return m_head; }
    void drop() { m_dropped = true; }

    /// Waits up to timeoutMs for the client to close its end (or reset); true when it did.
    /// Whatever else the client sends meanwhile is read and discarded.
    bool peerClosed(int timeoutMs) {
        pollfd p{m_sock, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
        std::array<char, 512> discard{};
        const ssize_t n = ::recv(m_sock, discard.data(), discard.size(), MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

private:
    bool waitFor(short events, int timeoutMs) const {
        pollfd p{m_sock, events, 0};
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
        if (get(m_sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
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

    socket_t m_sock;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    std::array<char, 4096> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    std::string m_head;
    bool m_headComplete = false;
    bool m_dropped = false;
};

thread_local ConnectionStream* currentConnection = nullptr;

/// Whether an Accept-Encoding value admits gzip: named (or x-gzip) with a weight above 0, or, when
/// not named, covered by "*" with a weight above 0.
bool acceptsGzip(std::string_view value) {
    std::optional<bool> named;
    bool any = false;
    for (std::string_view item : split(value, ',')) {
        std::vector<std::string_view> parts = split(item, ';');
        const std::string coding = toLower(trim(parts.front()));
        bool weighted = true;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string parameter = toLower(trim(parts[i]));
            if (startsWith(parameter, "q="))
                weighted = parameter.find_first_of("123456789") != std::string::npos;
        }
        if (coding == "gzip" || coding == "x-gzip")
            named = named.value_or(false) || weighted;
        else if (coding == "*")
            any = weighted;
    }
    return named.value_or(any);
}

/// The content types the sandbox compresses, as a web server in front of a service would.
bool compressible(std::string_view contentType) {
    const std::string type = toLower(trim(contentType.substr(0, contentType.find(';'))));
    return startsWith(type, "text/") || type == "application/json" || type == "application/xml";
}

/// The data in the gzip format; nothing when zlib fails. zlib's fastest level: a stand-in for the
/// service should add next to nothing to the time an answer takes.
std::optional<std::string> gzip(std::string_view data) {
    z_stream stream{};
    // 15 + 16: the largest window, with a gzip header and trailer in place of zlib's.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

constexpr int readTimeoutSeconds = 5;
constexpr int writeTimeoutSeconds = 5;
/// How long a connection may stay silent before its request arrives.
constexpr int requestWaitSeconds = 5;

} // namespace

HttpServer::HttpServer(Sandbox& sandbox)
    : m_sandbox(sandbox) {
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
    while (!ready && !m_sandbox.stopping() && std::chrono::steady_clock::now() < deadline) {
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
    const Outcome outcome = m_sandbox.handle(request);
    if (outcome.drop) {
        currentConnection->drop();
        return;
    }
    const HttpResponse& r = outcome.response;
    res.status = r.status;
    for (const auto& [n, v] : r.headers)
        res.set_header(n, v);
    std::string body = r.body;
    const bool accepted =
        compressible(r.contentType) && acceptsGzip(request.header("Accept-Encoding").value_or(""));
    // A broken transfer is encoded only when its fault asks, so that a cut falls where the fault says.
    if (!body.empty() && (outcome.gzip || (accepted && !outcome.breaksTransfer()))) {
        if (std::optional<std::string> packed = gzip(body)) {
            body = std::move(*packed);
            res.set_header("Content-Encoding", "gzip");
        }
    }
    if (outcome.breaksTransfer()) {
        breakTransfer(outcome, std::move(body), res);
        return;
    }
    if (r.contentType.empty()) {
        res.body = std::move(body);
        return;
    }
    // A body given with its type would be compressed by httplib itself, with brotli at its slowest
    // setting whenever the client offers br (some 20 seconds for a 4.7 MB answer); a content provider
    // of fixed length goes out as it is.
    const std::size_t size = body.size(); // before the body moves into the provider
    res.set_content_provider(
        size, r.contentType,
        [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, length);
        });
}

void HttpServer::breakTransfer(const Outcome& outcome, std::string body, httplib::Response& res) {
    // The status line and headers go out first, announcing the whole body; then the provider sends
    // a part of it, stalls, and fails, which makes httplib close the connection.
    const std::size_t sent = std::min(outcome.cutAfterBytes.value_or(0), body.empty() ? 0 : body.size() - 1);
    const int stallMs = outcome.stallMs;
    ConnectionStream* connection = currentConnection;
    Sandbox& sandbox = m_sandbox;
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
