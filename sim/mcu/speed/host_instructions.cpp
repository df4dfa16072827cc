/*
 * Opens one kernel counter of user-space instructions in the constructor, reads its running total
 * on demand and closes it in the destructor.
 */
#include "host_instructions.h"

#include <cstring>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvenor::bench {

HostInstructions::HostInstructions() {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    // Pid 0 with CPU -1 counts the calling thread on whichever CPU it runs; failure gives -1,
    // which read() answers with nullopt.
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

HostInstructions::~HostInstructions() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::optional<std::uint64_t> HostInstructions::read() const {
    std::uint64_t count = 0;
    if (fd_ < 0 || ::read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
        return std::nullopt;
    }
    return count;
}

} // namespace tolvenor::bench
