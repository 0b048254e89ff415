#pragma once

#include "sandbox.h"

#include <httplib.h>

#include <string_view>

namespace sandbox {

// The one place that reaches into cpp-httplib's internals. httplib hands a handler the request's
// headers in a map, which loses their order, and offers no way to close a connection without an
// answer. So HttpServer takes over each accepted connection: it overrides the private virtual
// process_and_close_socket and calls the protected process_request with a stream of its own
// (a public interface), which keeps the raw request head and can be told to write nothing more.
// Those two members are internals of httplib 0.11; another version must fail to build here, so
// that whoever upgrades checks them instead of getting a server that quietly misbehaves.
static_assert(std::string_view(CPPHTTPLIB_VERSION).substr(0, 5) == "0.11.",
              "HttpServer overrides httplib internals checked against 0.11 only: review "
              "process_and_close_socket and process_request for this version");

/// Serves a Sandbox over HTTP/1.1 with cpp-httplib, one request per connection, seeing the
/// request line and headers exactly as they arrived (the path still percent-encoded).
class HttpServer : public httplib::Server {
public:
    explicit HttpServer(Sandbox& sandbox);

    /// Splits a raw request head (request line and header lines) into the request's method,
    /// path, query and headers in order. False when the request line is malformed.
    static bool parseHead(std::string_view head, HttpRequest& out);

private:
    bool process_and_close_socket(socket_t sock) override; // httplib internal, see above
    void serve(const httplib::Request& req, httplib::Response& res);
    void breakTransfer(const Outcome& outcome, std::string body, httplib::Response& res);

    Sandbox& m_sandbox;
};

} // namespace sandbox
