// tolvenor-eeprom serve: the page, the JSON API over the bench's jobs and
// their live progress (server-sent events), until Ctrl-C.
#pragma once

#include <string>

#include "bench_jobs.h"

namespace tolvenor::serve {

constexpr int kDefaultPort = 8426;

struct ServeOptions {
    BenchLink link;
    std::string listen = "127.0.0.1";
    std::string history_path; // empty: the state folder's
};

// Exit status: 0 after Ctrl-C, 2 when it cannot start.
int run_server(const ServeOptions &o);

} // namespace tolvenor::serve
