// Who may use the server: on loopback, pages of this machine (the Host a
// browser sends is checked, so another site's name resolving to 127.0.0.1
// gets nothing); on any other address, only those who hold the token
// printed at start. Requests that change the bench carry a header of ours,
// which no other site's page can send without asking first.
#pragma once

#include <optional>
#include <string>

namespace tolvenor::serve {

struct Listen {
    std::string host;
    int port = 0;
    bool loopback = true;
};
// "HOST", "HOST:PORT", "[V6]:PORT" or ":PORT"; nullopt with `error`.
std::optional<Listen> parse_listen(const std::string &text, int default_port, std::string &error);

std::string random_token();

struct RequestView {
    std::string method, path;
    std::string host_header, authorization, token_header, token_query, request_header;
};

class Access {
public:
    Access(bool loopback, std::string token) : loopback_(loopback), token_(std::move(token)) {}
    // nullopt: allowed; else the status and its one-line reason.
    std::optional<std::pair<int, std::string>> check(const RequestView &r) const;

private:
    bool loopback_;
    std::string token_; // empty: none needed
};

} // namespace tolvenor::serve
