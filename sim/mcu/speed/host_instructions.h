// Instructions the host executes in user space, counted by the kernel
// (perf_event_open): a figure the machine's load does not change, unlike wall
// time. Where the kernel or the hypervisor offers no such counter, available()
// is false.
#pragma once

#include <cstdint>
#include <optional>

namespace tolvenor::bench {

class HostInstructions {
public:
    HostInstructions();
    ~HostInstructions();
    HostInstructions(const HostInstructions &) = delete;
    HostInstructions &operator=(const HostInstructions &) = delete;

    bool available() const { return fd_ >= 0; }
    // The count since the counter was opened, or nothing without a counter.
    std::optional<std::uint64_t> read() const;

private:
    int fd_ = -1;
};

} // namespace tolvenor::bench
