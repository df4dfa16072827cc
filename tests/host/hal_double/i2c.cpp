// I2C memory transfers and ready probes on the bus model, with the entry
// rule, frames, results and deadlines the EEPROM bank driver relies on.
#include <optional>

#include "world.h"

using hal_double::Nanos;
using hal_double::detail::tick_deadline;
using hal_double::detail::wait_until;
using hal_double::detail::world;

namespace {

constexpr Nanos kBit = hal_double::kI2cBit;
constexpr Nanos kCondition = kBit; // START, repeated START, STOP
constexpr Nanos kByte = 9 * kBit;  // eight bits and the acknowledge
constexpr std::uint8_t kReadBit = 0x01;

enum class Step { Ack, Nack, Late };

bool bus_busy() { return world().bus_stuck_busy || world().bus.busy(); }

// One transfer in progress: every step must be complete by `deadline`.
class Transfer {
public:
    explicit Transfer(Nanos deadline) : deadline_(deadline) {}
    void set_deadline(Nanos deadline) { deadline_ = deadline; }

    bool start() {
        if (world().start_stalls) {
            return give_up();
        }
        const auto [from, to] = take(kCondition);
        if (to > deadline_) {
            return give_up();
        }
        world().bus.start(from, to);
        return true;
    }

    Step address(std::uint8_t byte) {
        if (world().silent_targets.contains(static_cast<std::uint8_t>(byte >> 1))) {
            give_up();
            return Step::Late;
        }
        const auto [from, to] = take(kByte);
        if (to > deadline_) {
            give_up();
            return Step::Late;
        }
        return world().bus.address(byte, from, to) ? Step::Ack : Step::Nack;
    }

    Step write(std::uint8_t byte) {
        const auto [from, to] = take(kByte);
        if (to > deadline_) {
            give_up();
            return Step::Late;
        }
        return world().bus.write(byte, from, to) ? Step::Ack : Step::Nack;
    }

    std::optional<std::uint8_t> read(bool master_ack) {
        const auto [from, to] = take(kByte);
        if (to > deadline_) {
            give_up();
            return std::nullopt;
        }
        return world().bus.read(master_ack, from, to);
    }

    void stop() {
        const auto [from, to] = take(kCondition);
        world().bus.stop(from, to);
    }

private:
    // The step's bus time passes first, so devices see the instant at which
    // the condition or byte is complete.
    std::pair<Nanos, Nanos> take(Nanos duration) {
        auto &clock = world().clock;
        const Nanos from = clock.now();
        const Nanos to = from + duration;
        if (to <= deadline_) {
            clock.advance_to(to);
        }
        return {from, to};
    }

    bool give_up() {
        world().clock.advance_to(std::max(world().clock.now(), deadline_));
        return false;
    }

    Nanos deadline_;
};

// Common entry: the handle must be ready, the bus free within
// I2C_TIMEOUT_BUSY_FLAG ms of the call, and the lock free. None of the
// refusals touches the bus.
HAL_StatusTypeDef enter(I2C_HandleTypeDef *hi2c, std::uint32_t tickstart, HAL_I2C_StateTypeDef busy_state) {
    if (hi2c == nullptr || hi2c->State != HAL_I2C_STATE_READY) {
        return HAL_BUSY;
    }
    if (!wait_until([] { return !bus_busy(); }, tick_deadline(tickstart, I2C_TIMEOUT_BUSY_FLAG))) {
        return HAL_BUSY;
    }
    if (hi2c->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    hi2c->Lock = HAL_LOCKED;
    hi2c->State = busy_state;
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    return HAL_OK;
}

HAL_StatusTypeDef leave(I2C_HandleTypeDef *hi2c, HAL_StatusTypeDef status, std::uint32_t error = HAL_I2C_ERROR_NONE) {
    hi2c->ErrorCode = hi2c->ErrorCode | error;
    hi2c->State = HAL_I2C_STATE_READY;
    hi2c->Lock = HAL_UNLOCKED;
    return status;
}

// Sends the memory address after an acknowledged write address.
Step send_memory_address(Transfer &t, std::uint16_t mem_address, std::uint16_t size) {
    if (size == I2C_MEMADD_SIZE_16BIT) {
        const Step high = t.write(static_cast<std::uint8_t>(mem_address >> 8));
        if (high != Step::Ack) {
            return high;
        }
    }
    return t.write(static_cast<std::uint8_t>(mem_address & 0xFF));
}

// A NACK ends the transfer with STOP; a missed deadline leaves it open.
HAL_StatusTypeDef fail(I2C_HandleTypeDef *hi2c, Transfer &t, Step step) {
    if (step == Step::Nack) {
        t.stop();
        return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_AF);
    }
    return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT);
}

// What both memory transfers do first: the argument check, the entry rule,
// START, the write address and the memory address. Returns the call's result
// when it ends there; otherwise the transfer goes on with `t`.
std::optional<HAL_StatusTypeDef> begin_memory_transfer(I2C_HandleTypeDef *hi2c, Transfer &t, std::uint32_t tickstart,
                                                       HAL_I2C_StateTypeDef busy_state, std::uint16_t dev_address,
                                                       std::uint16_t mem_address, std::uint16_t mem_add_size,
                                                       const std::uint8_t *data, std::uint16_t size) {
    if (hi2c != nullptr && hi2c->State == HAL_I2C_STATE_READY && (data == nullptr || size == 0)) {
        return HAL_ERROR;
    }
    if (const HAL_StatusTypeDef entry = enter(hi2c, tickstart, busy_state); entry != HAL_OK) {
        return entry;
    }
    if (!t.start()) {
        return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT);
    }
    Step step = t.address(static_cast<std::uint8_t>(dev_address & ~kReadBit));
    if (step == Step::Ack) {
        step = send_memory_address(t, mem_address, mem_add_size);
    }
    if (step != Step::Ack) {
        return fail(hi2c, t, step);
    }
    return std::nullopt;
}

} // namespace

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c) {
    const HAL_StatusTypeDef forced = hal_double::detail::note_call("HAL_I2C_Init");
    if (hi2c == nullptr) {
        return HAL_ERROR;
    }
    if (forced != HAL_OK) {
        return forced;
    }
    if (hi2c->State == HAL_I2C_STATE_RESET) {
        hi2c->Lock = HAL_UNLOCKED;
        HAL_I2C_MspInit(hi2c);
    }
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    hi2c->State = HAL_I2C_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    const std::uint32_t tickstart = HAL_GetTick();
    Transfer t(tick_deadline(tickstart, Timeout));
    if (const auto ended = begin_memory_transfer(hi2c, t, tickstart, HAL_I2C_STATE_BUSY_TX, DevAddress, MemAddress,
                                                 MemAddSize, pData, Size)) {
        return *ended;
    }
    Step step = Step::Ack;
    for (std::uint16_t i = 0; i < Size && step == Step::Ack; i++) {
        step = t.write(pData[i]);
    }
    if (step != Step::Ack) {
        return fail(hi2c, t, step);
    }
    t.stop();
    return leave(hi2c, HAL_OK);
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    const std::uint32_t tickstart = HAL_GetTick();
    Transfer t(tick_deadline(tickstart, Timeout));
    if (const auto ended = begin_memory_transfer(hi2c, t, tickstart, HAL_I2C_STATE_BUSY_RX, DevAddress, MemAddress,
                                                 MemAddSize, pData, Size)) {
        return *ended;
    }
    const Step step = t.start() ? t.address(static_cast<std::uint8_t>(DevAddress | kReadBit)) : Step::Late;
    if (step != Step::Ack) {
        return fail(hi2c, t, step);
    }
    // Received bytes reach pData only once the whole transfer has succeeded.
    std::vector<std::uint8_t> received;
    for (std::uint16_t i = 0; i < Size; i++) {
        const auto byte = t.read(i + 1 < Size); // the last byte is answered with NACK
        if (!byte) {
            return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT);
        }
        received.push_back(*byte);
    }
    t.stop();
    std::copy(received.begin(), received.end(), pData);
    return leave(hi2c, HAL_OK);
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout) {
    const std::uint32_t tickstart = HAL_GetTick();
    if (const HAL_StatusTypeDef entry = enter(hi2c, tickstart, HAL_I2C_STATE_BUSY); entry != HAL_OK) {
        return entry;
    }
    std::uint32_t trial = 0;
    do {
        Transfer t(tick_deadline(tickstart, Timeout));
        if (!t.start()) {
            return leave(hi2c, HAL_TIMEOUT, HAL_I2C_ERROR_TIMEOUT);
        }
        // The wait for the answer, and for the bus to be free after the
        // STOP, count from the moment the address is sent.
        const std::uint32_t address_tick = HAL_GetTick();
        t.set_deadline(tick_deadline(address_tick, Timeout));
        const Step answer = t.address(static_cast<std::uint8_t>(DevAddress & ~kReadBit));
        t.stop();
        if (!wait_until([] { return !bus_busy(); }, tick_deadline(address_tick, I2C_TIMEOUT_BUSY_FLAG))) {
            return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT);
        }
        if (answer == Step::Ack) {
            return leave(hi2c, HAL_OK);
        }
    } while (++trial < Trials);
    return leave(hi2c, HAL_ERROR, HAL_I2C_ERROR_AF);
}

namespace hal_double {

Chip::Chip(std::uint8_t pins, Nanos write_cycle) : chip_(clock(), pins, write_cycle) { bus().attach(chip_); }
Chip::~Chip() { bus().detach(chip_); }

void i2c_stuck_busy(bool stuck) { world().bus_stuck_busy = stuck; }

void i2c_never_answers(std::uint8_t address7, bool never) {
    if (never) {
        world().silent_targets.insert(address7);
    } else {
        world().silent_targets.erase(address7);
    }
}

void i2c_start_never_completes(bool never) { world().start_stalls = never; }

void i2c_release_bus() {
    world().bus_stuck_busy = false;
    if (world().bus.busy()) {
        const Nanos now = world().clock.now();
        world().clock.advance_to(now + kCondition);
        world().bus.stop(now, now + kCondition);
    }
}

} // namespace hal_double
