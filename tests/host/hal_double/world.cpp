// The double's shared state, the virtual tick and the waits built on it.
#include "world.h"

#include <algorithm>

namespace hal_double {
namespace detail {

World &world() {
    static World w;
    return w;
}

HAL_StatusTypeDef note_call(const char *function) {
    World &w = world();
    w.calls.emplace_back(function);
    const auto it = w.forced.find(function);
    return it == w.forced.end() ? HAL_OK : it->second;
}

Nanos tick_deadline(std::uint32_t tickstart, std::uint32_t timeout_ms) {
    // Widened before adding, so the sum cannot wrap at 32 bits. For tick 2 and timeout 5 this
    // gives 8 ms: at tick 7 the difference is 5, not yet greater, and at tick 8 it is 6.
    return (static_cast<Nanos>(tickstart) + timeout_ms + 1) * kMs;
}

bool wait_until(const std::function<bool()> &done, Nanos deadline) {
    auto &clock = world().clock;
    // The condition is tested before the deadline, so one that already holds succeeds even when
    // the deadline has passed.
    while (!done()) {
        if (clock.now() >= deadline) {
            return false;
        }
        const auto next = clock.next_deadline();
        // Jumps to the next event or the deadline, whichever is earlier. The max keeps an overdue
        // event from moving the clock back.
        clock.advance_to(next && *next < deadline ? std::max(*next, clock.now()) : deadline);
    }
    return true;
}

} // namespace detail

void reset() {
    detail::World &w = detail::world();
    // Assigned rather than replaced, so references handed out stay valid.
    w = detail::World{};
    // uwTick is a global outside World, so it needs its own reset.
    uwTick = 0;
}

tolvenor::devices::EventQueue &clock() { return detail::world().clock; }
tolvenor::devices::I2cBus &bus() { return detail::world().bus; }

const std::vector<std::string> &call_log() { return detail::world().calls; }
void force_status(const std::string &function, HAL_StatusTypeDef status) { detail::world().forced[function] = status; }

} // namespace hal_double

using hal_double::detail::kMs;
using hal_double::detail::world;

extern "C" {
volatile uint32_t uwTick = 0;
uint32_t uwTickPrio = 16; // invalid until HAL_InitTick sets it
uint8_t uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}

HAL_StatusTypeDef HAL_Init(void) {
    const HAL_StatusTypeDef forced = hal_double::detail::note_call("HAL_Init");
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    HAL_InitTick(TICK_INT_PRIORITY);
    HAL_MspInit();
    // A forced failure changes only the result; the setup steps above still run.
    return forced;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
    const HAL_StatusTypeDef forced = hal_double::detail::note_call("HAL_InitTick");
    uwTickPrio = TickPriority;
    return forced;
}

uint32_t HAL_GetTick(void) {
    uwTick = static_cast<uint32_t>(world().clock.now() / kMs);
    return uwTick;
}

void HAL_IncTick(void) {
    auto &clock = world().clock;
    // Moves to a tick boundary: from 8.4 ms with a step of 1, to 9 ms.
    clock.advance_to((clock.now() / kMs + uwTickFreq) * kMs);
    HAL_GetTick();
}

void HAL_Delay(uint32_t Delay) {
    const uint32_t tickstart = HAL_GetTick();
    uint64_t wait = Delay;
    if (wait < HAL_MAX_DELAY) {
        wait += uwTickFreq; // at least Delay whole ticks, whatever the phase
    }
    world().clock.advance_to((tickstart + wait) * kMs);
    HAL_GetTick();
}
