/*
 * Runs the bench's HTTP side: run_server opens the history, builds a Server on it, binds the
 * socket and serves until a stop signal. A request passes the access check first; a job route then
 * turns its parameters and body into a JobRequest for the BenchService, which returns a job number
 * or a refusal without waiting for the board. Progress goes a separate way, through the EventHub
 * shared by the bench service and the /api/events streams. The parameter helpers report bad values
 * by throwing BadRequest, so a route that uses them has to be wrapped in guarded(). Signals are
 * blocked before any thread starts, and stopping closes the hub before the HTTP server.
 */
#include "server.h"

#include <csignal>
#include <httplib.h>
#include <iostream>
#include <openssl/evp.h>
#include <pthread.h>

#include "access.h"
#include "bench_service.h"
#include "events.h"
#include "history.h"
#include "web_assets.h"

namespace tolvenor::serve {

using json = nlohmann::json;

namespace {

// Uploads are chip images: a HEX file of a whole chip is under three times its size.
constexpr std::size_t kMaxBody = 64 * 1024;
// A streaming connection keeps its pool thread until its provider ends, so this number caps open
// streams and other requests together.
constexpr int kHttpThreads = 32; // each open page holds one for its event stream

// Carries an HTTP status and a reason from the parameter helpers up to guarded(). It does not
// derive from std::exception, so if it got past guarded() the exception handler would answer 500
// with "internal error" and the reason would be lost.
struct BadRequest {
    int status;
    std::string reason;
};

// dump() without an indent writes the object on one line and escapes newlines inside reason, so
// the client gets a single line whatever the text holds.
void reply_error(httplib::Response &res, int status, const std::string &reason) {
    res.status = status;
    res.set_content(json{{"error", reason}}.dump() + "\n", "application/json");
}

void reply(httplib::Response &res, const json &j, int status = 200) {
    res.status = status;
    res.set_content(j.dump() + "\n", "application/json");
}

// Hashes by size, so NUL bytes in a binary image count like any others. SHA-256 gives n = 32
// bytes, hence 64 lower-case digits; a byte 0x3A becomes "3a", high half first.
std::string sha256_hex(const std::string &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 0xF];
    }
    return out;
}

// Accepts exactly one digit, so "07" and "12" are refused along with "9". An absent and an empty
// parameter both get the message that asks for a bank.
int bank_of(const httplib::Request &req) {
    const std::string b = req.has_param("bank") ? req.get_param_value("bank") : "";
    if (b.size() != 1 || b[0] < '0' || b[0] > '7') {
        throw BadRequest{400, b.empty() ? "say which bank: bank=0..7" : "'" + b + "' is not a bank 0..7"};
    }
    return b[0] - '0';
}

// Absent and empty look the same to the callers, so "?at=" counts as not given.
std::string param(const httplib::Request &req, const char *name) {
    return req.has_param(name) ? req.get_param_value(name) : "";
}

// The words are matched as written, in lower case, and anything else is refused instead of falling
// back: verify=maybe must not quietly become the default.
bool flag(const httplib::Request &req, const char *name, bool fallback) {
    const std::string v = param(req, name);
    if (v.empty()) {
        return fallback;
    }
    if (v == "1" || v == "true" || v == "yes") {
        return true;
    }
    if (v == "0" || v == "false" || v == "no") {
        return false;
    }
    throw BadRequest{400, std::string(name) + "='" + v + "' is not 0 or 1"};
}

// An absent range reaches parse_span as an empty string; a read without one covers the whole
// socket. The parser's own text becomes the reason in the reply.
Span span_of(const httplib::Request &req) {
    std::string error;
    const auto s = parse_span(param(req, "range"), error);
    if (!s) {
        throw BadRequest{400, "range: " + error};
    }
    return *s;
}

// The uploaded file: its bytes in the body, "format" bin or hex, "at" for a binary's first byte.
std::pair<Span, Cells> upload_of(const httplib::Request &req) {
    const std::string format = param(req, "format").empty() ? "bin" : param(req, "format");
    if (format != "bin" && format != "hex") {
        throw BadRequest{400, "format='" + format + "': bin or hex"};
    }
    unsigned at = 0;
    // The address goes through the range parser, so it takes the same notations, such as 0x100. A
    // real range like 5:9 parses without an error text, and it is the first != last test that
    // refuses it with "one address".
    if (!param(req, "at").empty()) {
        std::string error;
        const auto s = parse_span(param(req, "at"), error);
        if (!s || s->first != s->last) {
            throw BadRequest{400, "at: " + (error.empty() ? "one address" : error)};
        }
        at = s->first;
    }
    std::string error;
    auto u = parse_upload(req.body, format == "hex", at, error);
    if (!u) {
        // The status hangs on the parser's wording: a message with "fit" in it means the image
        // goes past the end of the chip and gives 413, anything else gives 400. Rewording
        // parse_upload's messages can therefore change the status a client sees.
        throw BadRequest{error.find("fit") != std::string::npos ? 413 : 400, error};
    }
    return std::move(*u);
}

std::string hex_bytes(const Cells &cells) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(cells.size() * 2);
    for (const auto &c : cells) {
        s += c ? digits[*c >> 4] : '?';
        s += c ? digits[*c & 0xF] : '?';
    }
    return s;
}

class Server {
public:
    // Members are initialised in the order they are declared, so bench_ is given the parameter
    // history: the member history_ is bound only after it. The caller's History has to outlive
    // this object, as only a reference is kept.
    Server(const ServeOptions &o, const Listen &l, std::string token, History &history)
        : access_(l.loopback, token), bench_(o.link, history, events_), history_(history) {
        routes();
    }
    httplib::Server &http() { return http_; }
    // With the hub closed, the provider of an open event stream returns false on its next turn and
    // gives its thread back. listen_after_bind returns only once the pool's threads have finished.
    void stop() {
        events_.close();
        http_.stop();
    }

private:
    // f is copied into the returned handler because the route keeps that handler long after
    // routes() has returned. Exceptions other than BadRequest pass through to the exception
    // handler below.
    template <class F>
    auto guarded(F f) {
        return [f](const httplib::Request &req, httplib::Response &res) {
            try {
                f(req, res);
            } catch (const BadRequest &e) {
                reply_error(res, e.status, e.reason);
            }
        };
    }

    // Answers as soon as the job is accepted: 202 and its number, with the result to be had later
    // from the history or the events. A refusal brings its own status, such as 409 while another
    // job runs or 503 while the board is gone.
    void submit(httplib::Response &res, JobRequest r) {
        auto out = bench_.submit(std::move(r));
        if (const auto *refusal = std::get_if<Refusal>(&out)) {
            reply_error(res, refusal->status, refusal->reason);
            return;
        }
        reply(res, {{"job", std::get<std::int64_t>(out)}}, 202);
    }

    void routes() {
        // httplib calls this when it starts to listen, then owns the pool and deletes it, so the
        // bare new has no matching delete here.
        http_.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
        // The library itself answers a longer body with 413 before a route sees it; the error
        // handler below adds the words.
        http_.set_payload_max_length(kMaxBody);
        // Runs ahead of the routes, page assets included. Returning Handled ends the request with
        // the reply already set, and Unhandled lets routing go on. The RequestView is filled by
        // position, so this list must keep the order of that struct's fields.
        http_.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
            RequestView v{req.method,
                          req.path,
                          req.get_header_value("Host"),
                          req.get_header_value("Authorization"),
                          req.get_header_value("X-Tolvenor-Token"),
                          req.has_param("token") ? req.get_param_value("token") : "",
                          req.get_header_value("X-Tolvenor-Request")};
            if (const auto denied = access_.check(v)) {
                reply_error(res, denied->first, denied->second);
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // httplib calls this for error replies of its own and for those the routes made. Only an
        // empty body is filled in, since otherwise the precise reason from reply_error would be
        // overwritten.
        http_.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
            if (res.body.empty()) {
                const std::string why = res.status == 404   ? "no such page: " + req.path
                                        : res.status == 413 ? "the upload is larger than any chip image"
                                        : req.method == "POST" && !req.has_header("Content-Length")
                                            ? "a POST needs a Content-Length header (send an empty body: -d '')"
                                            : "bad request";
                reply_error(res, res.status, why);
            }
        });
        // An exception_ptr can only be examined by rethrowing it. Anything not derived from
        // std::exception keeps the text "internal error".
        http_.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            std::string why = "internal error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                why = e.what();
            } catch (...) {
            }
            reply_error(res, 500, why);
        });

        for (const auto &a : web_assets()) {
            // The handler holds its own copy of the entry, as it is called long after the loop is
            // over.
            http_.Get(std::string(a.path), [a](const httplib::Request &, httplib::Response &res) {
                res.set_content(a.body.data(), a.body.size(), std::string(a.mime).c_str());
                // no-cache lets a browser store the file but makes it ask again before using it,
                // so a page does not go on with the script of an earlier build.
                res.set_header("Cache-Control", "no-cache");
            });
        }

        http_.Get("/api/state",
                  [this](const httplib::Request &, httplib::Response &res) { reply(res, bench_.state()); });

        http_.Get("/api/events", [this](const httplib::Request &, httplib::Response &res) {
            // The position is taken before the first turn builds its snapshot, so an event
            // published between the two is not lost in a gap. With latest() at 41, next starts at
            // 42. Both values sit behind shared_ptr because the provider is copied and called many
            // times after this handler has returned.
            auto next = std::make_shared<std::uint64_t>(events_.latest() + 1);
            auto first = std::make_shared<bool>(true);
            res.set_header("Cache-Control", "no-cache");
            res.set_chunked_content_provider(
                "text/event-stream", [this, next, first](std::size_t, httplib::DataSink &sink) {
                    // Returning false ends the stream; this is how stop() gets rid of open pages.
                    if (events_.closed()) {
                        return false;
                    }
                    bool lost = false;
                    std::string text;
                    if (*first) {
                        *first = false;
                        // "retry: 1000" tells the browser to reconnect after one second. A
                        // reconnect starts a new stream with a full state, so the page needs
                        // nothing from the old one. The empty line ends the event, and the JSON
                        // must stay on one line because a newline would cut the data field short.
                        text = "retry: 1000\nevent: state\ndata: " + bench_.state().dump() + "\n\n";
                    } else {
                        text = events_.wait_after(*next, std::chrono::seconds(15), lost);
                        // When wait_after reports a loss, its text is dropped for the whole state,
                        // so the page starts afresh instead of building on incomplete progress.
                        if (lost) {
                            text = "event: state\ndata: " + bench_.state().dump() + "\n\n";
                        } else if (text.empty()) {
                            // The event-stream format treats a line that starts with a colon as a
                            // comment, so the page's script is not called for it.
                            text = ": still here\n\n"; // shows a page that left, and keeps proxies open
                        }
                    }
                    // A failed write means the page has left; passing that on ends the stream and
                    // frees the thread.
                    return sink.write(text.data(), text.size());
                });
        });

        http_.Post("/api/scan", guarded([this](const httplib::Request &, httplib::Response &res) {
                       submit(res, JobRequest{.command = "scan"});
                   }));
        http_.Post("/api/read", guarded([this](const httplib::Request &req, httplib::Response &res) {
                       // Braced initialisers are evaluated left to right, so when both values are
                       // bad the reply names the bank.
                       submit(res, JobRequest{.command = "read", .bank = bank_of(req), .range = span_of(req)});
                   }));
        http_.Post("/api/erase", guarded([this](const httplib::Request &req, httplib::Response &res) {
                       submit(res, JobRequest{.command = "erase",
                                              .bank = bank_of(req),
                                              .range = span_of(req),
                                              .verify = flag(req, "verify", true)});
                   }));
        // command points at a string literal, so the handler can keep the bare pointer.
        for (const char *command : {"write", "verify"}) {
            http_.Post(std::string("/api/") + command,
                       guarded([this, command](const httplib::Request &req, httplib::Response &res) {
                           const int bank = bank_of(req);
                           auto [span, cells] = upload_of(req);
                           // The hash covers the file as uploaded, not the decoded cells: one
                           // image sent as bin and as HEX text is recorded with two different
                           // sums.
                           submit(res, JobRequest{.command = command,
                                                  .bank = bank,
                                                  .range = span,
                                                  .target = std::move(cells),
                                                  .file_sha256 = sha256_hex(req.body),
                                                  .verify = flag(req, "verify", true)});
                       }));
        }
        http_.Post("/api/test", guarded([this](const httplib::Request &req, httplib::Response &res) {
                       const int bank = bank_of(req);
                       std::string error;
                       const auto o = parse_test_options(param(req, "patterns"), param(req, "range"),
                                                         param(req, "seed"), flag(req, "keep", false), error);
                       if (!o) {
                           throw BadRequest{400, error};
                       }
                       // The range is taken from the parsed options, not from the request again,
                       // so the job's range and its recorded options cannot disagree.
                       submit(res, JobRequest{.command = "test",
                                              .bank = bank,
                                              .range = {(*o)["range"]["first"], (*o)["range"]["last"]},
                                              .test_options = *o});
                   }));
        // Before a write: how many bytes differ from what the bench last read, and the board time.
        http_.Post("/api/plan", guarded([this](const httplib::Request &req, httplib::Response &res) {
                       const int bank = bank_of(req);
                       const auto [span, target] = upload_of(req);
                       // Starts as empty cells, which differ from any value. If the bank's
                       // contents are not known, all the bytes the file sets are therefore
                       // counted.
                       Cells current(span.size());
                       bool known = false;
                       // What was last read is used only if it covers the whole span; a partial
                       // overlap counts as unknown. With 0x100..0x1FF read and a file for
                       // 0x120..0x12F, from is 0x20 and 16 cells are copied.
                       if (const auto c = bench_.contents(bank);
                           c && c->range.first <= span.first && c->range.last >= span.last) {
                           known = true;
                           const auto from = static_cast<std::ptrdiff_t>(span.first - c->range.first);
                           current.assign(c->cells.begin() + from, c->cells.begin() + from + span.size());
                       }
                       std::size_t differ = 0;
                       for (std::size_t i = 0; i < target.size(); ++i) {
                           // Cells the file leaves unset are skipped. A target of 0x10, empty,
                           // 0x30 against a current 0x10, 0x55, empty gives 1: the first is equal,
                           // the second is not in the file, the third is unknown.
                           differ += target[i] && current[i] != target[i] ? 1 : 0;
                       }
                       const bool verify = flag(req, "verify", true);
                       reply(res, {{"bank", bank},
                                   {"range", {{"first", span.first}, {"last", span.last}}},
                                   {"bytes", span.size()},
                                   {"known", known},
                                   {"differ", differ},
                                   {"sha256", sha256_hex(req.body)},
                                   {"seconds", plan_write_seconds(bank, span, current, target, verify)},
                                   {"target", hex_bytes(target)}});
                   }));
        // Works from the request alone and puts it through the same parser as /api/test, so both
        // refuse the same options with the same words.
        http_.Post("/api/test-plan", guarded([](const httplib::Request &req, httplib::Response &res) {
                       const int bank = bank_of(req);
                       std::string error;
                       const auto o = parse_test_options(param(req, "patterns"), param(req, "range"),
                                                         param(req, "seed"), flag(req, "keep", false), error);
                       if (!o) {
                           throw BadRequest{400, error};
                       }
                       reply(res, {{"options", *o}, {"seconds", plan_test_seconds(bank, *o)}});
                   }));
        http_.Post("/api/cancel", [this](const httplib::Request &, httplib::Response &res) {
            // Only asks for the stop. The outcome shows later in the state, where the last job
            // gets the verdict INTERRUPTED.
            if (!bench_.cancel()) {
                reply_error(res, 409, "no job is running");
                return;
            }
            reply(res, {{"cancelled", true}});
        });

        // The pattern admits any number of digits, so that bank 12 is answered with "no bank 12"
        // and not with "no such page".
        http_.Get(R"(/api/banks/(\d+)/contents)", guarded([this](const httplib::Request &req, httplib::Response &res) {
                      const auto c = contents_of(req);
                      // contents_of has already held the match to one digit, so std::stoi cannot
                      // overflow; keep the two in this order.
                      reply(res, {{"bank", std::stoi(req.matches[1])},
                                  {"first", c.range.first},
                                  {"last", c.range.last},
                                  {"bytes", hex_bytes(c.cells)}});
                  }));
        http_.Get(R"(/api/banks/(\d+)/download)", guarded([this](const httplib::Request &req, httplib::Response &res) {
                      const auto c = contents_of(req);
                      const std::string format = param(req, "format").empty() ? "bin" : param(req, "format");
                      const std::string name = "bank" + std::string(req.matches[1]) + "." + format;
                      if (format == "hex") {
                          res.set_content(format_hex(c.range.first, c.cells), "text/plain");
                      } else if (format == "bin") {
                          // A raw binary has no way to mark a gap, so unread cells are written as
                          // 0xFF, the value of an erased cell. The first byte of the file is the
                          // cell at range.first, not address 0.
                          std::string bytes;
                          for (const auto &x : c.cells) {
                              bytes += static_cast<char>(x.value_or(0xFF));
                          }
                          res.set_content(bytes, "application/octet-stream");
                      } else {
                          throw BadRequest{400, "format='" + format + "': bin or hex"};
                      }
                      // Set last, because an unknown format has thrown by now; the name in the
                      // header can only end in bin or hex.
                      res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
                  }));

        http_.Get("/api/history", guarded([this](const httplib::Request &req, httplib::Response &res) {
                      HistoryFilter f;
                      // Here the bank is optional, so bank_of, which refuses an empty value, is
                      // called only when one was given.
                      if (!param(req, "bank").empty()) {
                          f.bank = bank_of(req);
                      }
                      f.verdict = param(req, "verdict");
                      f.since = date_param(req, "since");
                      f.until = date_param(req, "until");
                      reply(res, history_.list(f));
                  }));
        // Fifteen digits stay far below the limit of a 64-bit number, so std::stoll in job_of
        // cannot go out of range. A longer number matches no route and gets a 404.
        http_.Get(R"(/api/jobs/(\d{1,15}))", guarded([this](const httplib::Request &req, httplib::Response &res) {
                      reply(res, job_of(req, false));
                  }));
        http_.Get(R"(/api/jobs/(\d{1,15})/trace)", guarded([this](const httplib::Request &req, httplib::Response &res) {
                      res.set_content(job_of(req, true)["trace"].get<std::string>(), "text/plain");
                  }));
    }

    // Testing only the upper end is enough, as the route's pattern lets nothing but digits
    // through. The bank is part of the path here, hence 404 where bank_of gives 400.
    Contents contents_of(const httplib::Request &req) {
        const std::string b = req.matches[1];
        if (b.size() != 1 || b[0] > '7') {
            throw BadRequest{404, "no bank " + b + ": banks are 0..7"};
        }
        const auto c = bench_.contents(b[0] - '0');
        if (!c) {
            throw BadRequest{404, "bank " + b + " has not been read since the server started"};
        }
        return *c;
    }

    // trace says whether the job's keys and replies are wanted too; only the trace route asks for
    // them.
    json job_of(const httplib::Request &req, bool trace) {
        const auto j = history_.get(std::stoll(req.matches[1]), trace);
        if (!j) {
            throw BadRequest{404, "no job " + std::string(req.matches[1]) + " in the history"};
        }
        return *j;
    }

    // Checks the shape: ten characters, hyphens at positions 4 and 7, otherwise digits or hyphens.
    // "yesterday" has nine and is refused, while an empty value passes as no date given.
    static std::string date_param(const httplib::Request &req, const char *name) {
        const std::string d = param(req, name);
        const bool ok = d.empty() || (d.size() == 10 && d[4] == '-' && d[7] == '-' &&
                                      d.find_first_not_of("0123456789-") == std::string::npos);
        if (!ok) {
            throw BadRequest{400, std::string(name) + "='" + d + "' is not a date YYYY-MM-DD"};
        }
        return d;
    }

    // The order of these members matters. bench_ holds a reference to events_, so the hub must be
    // built before it and destroyed after it; http_, whose handlers use all the others, comes last
    // and goes first.
    EventHub events_;
    Access access_;
    BenchService bench_;
    History &history_;
    httplib::Server http_;
};

} // namespace

int run_server(const ServeOptions &o) {
    std::string error;
    const auto l = parse_listen(o.listen, kDefaultPort, error);
    if (!l) {
        std::cerr << "tolvenor-eeprom: " << error << '\n';
        return 2;
    }
    // Ctrl-C and TERM are taken by a thread of their own; a page or a board
    // that closes its end must not end the server.
    sigset_t stop_signals;
    // This must come before the Server is built: new threads inherit the mask, and a thread
    // started earlier could take the signal with its default action and end the process at once.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Held by pointer so that it can be made inside the try and still last to the end of the
    // function. It is declared before server, which refers to it, and so is destroyed after it.
    std::unique_ptr<History> history;
    try {
        history = std::make_unique<History>(o.history_path.empty() ? History::default_path() : o.history_path);
    } catch (const HistoryError &e) {
        std::cerr << "tolvenor-eeprom: " << e.what() << '\n';
        return 2;
    }
    // On loopback no token is made; the Host and X-Tolvenor-Request headers are checked there
    // instead.
    const std::string token = l->loopback ? "" : random_token();
    Server server(o, *l, token, *history);
    auto &http = server.http();
    int port = l->port;
    // Port 0 asks the system for a free port and returns the one chosen, which the printed address
    // needs. Both ways of binding report failure as a port that is not positive.
    if (port == 0) {
        port = http.bind_to_any_port(l->host);
    } else if (!http.bind_to_port(l->host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "tolvenor-eeprom: cannot listen on " << o.listen << " (in use, or not an address of this machine)"
                  << '\n';
        server.stop();
        return 2;
    }
    const std::string shown = l->host.find(':') != std::string::npos ? "[" + l->host + "]" : l->host;
    std::cout << "tolvenor-eeprom serve: the bench page is at http://" << shown << ":" << port << "/"
              << (token.empty() ? "" : "?token=" + token) << '\n';
    if (!token.empty()) {
        std::cout << "tolvenor-eeprom serve: token " << token
                  << " (needed on every request: header Authorization: Bearer TOKEN)\n";
    }
    // std::endl flushes the lines above too. The next step blocks until the server stops, and a
    // program reading this through a pipe would otherwise wait for the address.
    std::cout << "tolvenor-eeprom serve: history in " << history->path() << "; Ctrl-C stops" << std::endl;

    // sigwait takes the blocked signal in an ordinary thread, where stop() may use locks; a signal
    // handler may not. The thread starts only after a successful bind, so the early returns have
    // nothing to join.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });
    http.listen_after_bind();
    // Stopped from elsewhere (never, today): wake the signal thread too.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The thread uses stop_signals and server by reference, so it has to end before they do;
    // destroying a std::thread that is not joined would also terminate the program.
    stopper.join();
    std::cerr << "tolvenor-eeprom serve: stopped" << std::endl;
    return 0;
}

} // namespace tolvenor::serve
