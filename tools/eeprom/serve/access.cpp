/*
 * Decides where the server listens and which requests it answers. parse_listen turns the option's
 * text into a host, a port and a loopback flag, or an error line. check refuses a request by the
 * first rule it breaks: the Host on a loopback server, then the token if one is set, then the
 * extra header on a POST. The small helpers reduce raw headers to the values that check compares.
 */
#include "access.h"

#include <random>

namespace tolvenor::serve {

namespace {

// Compares without stopping at the first difference.
bool same_secret(const std::string &a, const std::string &b) {
    // A length difference is recorded up front: for "ab" against "abc" both compared characters
    // match, and only this 1 makes the result false.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return diff == 0;
}

bool loopback_host(const std::string &h) { return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0; }

// The Host header without its port.
std::string host_name(const std::string &header) {
    // Brackets come off so that an IPv6 header can match: "[::1]:8080" gives "::1", where a cut at
    // the first colon would leave "[".
    if (!header.empty() && header[0] == '[') {
        const auto end = header.find(']');
        return end == std::string::npos ? header : header.substr(1, end - 1);
    }
    return header.substr(0, header.find(':'));
}

// What a browser fetches by following a link: the page, its assets and the
// event stream (EventSource cannot set headers) may bring the token in the address.
bool may_use_query_token(const RequestView &r) {
    return r.method == "GET" && (r.path == "/" || r.path == "/app.js" || r.path == "/style.css" ||
                                 r.path == "/favicon.svg" || r.path == "/api/events");
}

} // namespace

std::optional<Listen> parse_listen(const std::string &text, int default_port, std::string &error) {
    Listen l;
    std::string port;
    if (!text.empty() && text[0] == '[') {
        const auto end = text.find(']');
        if (end == std::string::npos) {
            error = "--listen '" + text + "': no closing ]";
            return std::nullopt;
        }
        l.host = text.substr(1, end - 1);
        if (end + 1 < text.size()) {
            if (text[end + 1] != ':') {
                error = "--listen '" + text + "' is not [ADDRESS]:PORT";
                return std::nullopt;
            }
            port = text.substr(end + 2);
        }
    } else {
        // An IPv6 address without brackets is cut at its first colon: "::1" becomes an empty host
        // and the port ":1", which the digit check refuses.
        const auto colon = text.find(':');
        l.host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port = text.substr(colon + 1);
        }
    }
    if (l.host.empty()) {
        l.host = "127.0.0.1";
    }
    l.port = default_port;
    if (!port.empty()) {
        // The length test comes before std::stoi, so at most five digits are converted and the
        // call cannot overflow; 65536 gets that far and fails the last comparison. Port 0 is
        // accepted.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
            error = "--listen '" + text + "': '" + port + "' is not a port 0..65535";
            return std::nullopt;
        }
        l.port = std::stoi(port);
    }
    l.loopback = loopback_host(l.host);
    return l;
}

std::string random_token() {
    std::random_device rd; // the kernel's generator
    static const char digits[] = "0123456789abcdef";
    std::string t;
    // Eight draws of 32 bits give eight hex digits each, 64 characters in all.
    for (int i = 0; i < 8; ++i) {
        const unsigned v = rd();
        for (int k = 0; k < 8; ++k) {
            t += digits[(v >> (4 * k)) & 0xF];
        }
    }
    return t;
}

std::optional<std::pair<int, std::string>> Access::check(const RequestView &r) const {
    if (loopback_ && !loopback_host(host_name(r.host_header))) {
        return std::make_pair(403, "this server answers pages of this machine only (Host '" + r.host_header + "')");
    }
    if (!token_.empty()) {
        // The token header wins over Authorization, and the address counts only when both gave
        // nothing.
        std::string given = r.token_header;
        if (given.empty() && r.authorization.rfind("Bearer ", 0) == 0) {
            given = r.authorization.substr(7);
        }
        if (given.empty() && may_use_query_token(r)) {
            given = r.token_query;
        }
        if (given.empty()) {
            return std::make_pair(401, "a token is needed: the one printed when the server started "
                                       "(header Authorization: Bearer TOKEN)");
        }
        if (!same_secret(given, token_)) {
            return std::make_pair(403, "wrong token");
        }
    }
    if (r.method == "POST" && r.request_header.empty()) {
        return std::make_pair(403,
                              "requests that change the bench need the header X-Tolvenor-Request (the page sends it)");
    }
    return std::nullopt;
}

} // namespace tolvenor::serve
