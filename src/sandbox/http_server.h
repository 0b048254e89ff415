#pragma once

#include "sandbox.h"

#include <httplib.h>

namespace sandbox {

/// Serves a Sandbox over HTTP/1.1 with cpp-httplib, one request per connection. It reads each
/// connection itself so that the request line and headers are seen exactly as they arrived
/// (httplib's own header map loses their order and decodes the path), and so that a fault can
/// close the connection without answering.
class HttpServer : public httplib::Server {
public:
    explicit HttpServer(Sandbox& sandbox);

    /// Splits a raw request head (request line and header lines) into the request's method,
    /// path, query and headers in order. False when the request line is malformed.
    static bool parseHead(std::string_view head, HttpRequest& out);

private:
    bool process_and_close_socket(socket_t sock) override;
    void serve(const httplib::Request& req, httplib::Response& res);
    void breakTransfer(const Outcome& outcome, httplib::Response& res);

    Sandbox& sandbox_;
};

} // namespace sandbox
