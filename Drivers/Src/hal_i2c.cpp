// I2C master: polled memory write, single-byte memory read and ready probe,
// following the master sequences of RM0390, 24.3.3.
//
// Every wait of a call counts against one deadline taken at the start of the
// call. A NACK ends the transfer with a STOP. A transfer abandoned on its
// deadline is also ended with a STOP, and if the bus is still busy after it,
// the bus is freed by hand (i2c_bus_release.cpp), so one failure never keeps
// the bus busy for the calls that follow; so is a bus found busy for the
// whole entry wait.
#include "hal_i2c.h"

#include "hal_wait.h"
#include "i2c_bus_release.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

extern "C" {
__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef *) {}
}

namespace {

constexpr uint32_t standard_mode_max_hz = 100000;
constexpr uint32_t min_pclk_standard_hz = 2000000; // FREQ >= 2 MHz in standard mode
constexpr uint32_t stop_wait_ms = 1;               // a STOP takes at most a byte time, 90 us

enum class Got : uint8_t { flag, nack, late };

// Waits for one of `flags` in SR1, or a NACK when `nack_ends` is set.
Got wait_sr1(I2C_TypeDef *i2c, Bits<I2cSr1> flags, bool nack_ends, uint32_t start, uint32_t limit) {
    for (;;) {
        if (i2c->SR1.any(flags)) {
            return Got::flag;
        }
        if (nack_ends && i2c->SR1.any(I2cSr1::AF::bits())) {
            return Got::nack;
        }
        if (hal_deadline_passed(start, limit)) {
            return Got::late;
        }
    }
}

bool bus_free_by(I2C_TypeDef *i2c, uint32_t start, uint32_t limit) {
    return hal_wait(i2c->SR2, I2cSr2::BUSY{0}, start, limit);
}

// Entry rule of every operation: ready handle, free bus within 25 ms of the
// call's start, lock not held. Nothing reaches the bus before it passes.
HAL_StatusTypeDef begin(I2C_HandleTypeDef *h, uint32_t start, HAL_I2C_StateTypeDef state) {
    if (h->State != HAL_I2C_STATE_READY) {
        return HAL_BUSY;
    }
    if (!bus_free_by(h->Instance, start, I2C_TIMEOUT_BUSY_FLAG)) {
        // Most likely a slave cut off in the middle of a byte, holding SDA
        // low: no call of ours could ever end that. This call fails, but the
        // next one finds the bus free.
        i2c_release_bus(h);
        return HAL_BUSY;
    }
    if (h->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    h->Lock = HAL_LOCKED;
    I2C_TypeDef *i2c = h->Instance;
    if (!i2c->CR1.read<I2cCr1::PE>()) {
        i2c->CR1.set(I2cCr1::PE{});
    }
    i2c->CR1.set(I2cCr1::POS{0});
    h->State = state;
    h->ErrorCode = HAL_I2C_ERROR_NONE;
    return HAL_OK;
}

HAL_StatusTypeDef finish(I2C_HandleTypeDef *h, HAL_StatusTypeDef status) {
    h->State = HAL_I2C_STATE_READY;
    h->Lock = HAL_UNLOCKED;
    return status;
}

// The slave answered with NACK: end the transfer with a STOP.
HAL_StatusTypeDef nacked(I2C_HandleTypeDef *h) {
    h->Instance->CR1.set(I2cCr1::STOP{});
    h->Instance->SR1.clear_w0(I2cSr1::AF::bits());
    h->ErrorCode = h->ErrorCode | HAL_I2C_ERROR_AF;
    return finish(h, HAL_ERROR);
}

// A wait ran past the deadline: STOP, and free the bus if it stays busy (or a
// START is still pending, which would seize the bus later).
HAL_StatusTypeDef abandoned(I2C_HandleTypeDef *h, HAL_StatusTypeDef status) {
    I2C_TypeDef *i2c = h->Instance;
    i2c->CR1.set(I2cCr1::STOP{});
    if (!bus_free_by(i2c, HAL_GetTick(), stop_wait_ms) || i2c->CR1.read<I2cCr1::START>()) {
        i2c_release_bus(h);
    }
    h->ErrorCode = h->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
    return finish(h, status);
}

HAL_StatusTypeDef failed(I2C_HandleTypeDef *h, Got g) { return g == Got::nack ? nacked(h) : abandoned(h, HAL_ERROR); }

// START, then the address byte; returns once the slave has acknowledged it
// (ADDR set, not yet cleared).
Got address(I2C_TypeDef *i2c, uint8_t byte, uint32_t start, uint32_t limit) {
    i2c->CR1.set(I2cCr1::START{});
    const Got g = wait_sr1(i2c, I2cSr1::SB::bits(), false, start, limit);
    if (g != Got::flag) {
        return g;
    }
    i2c->DR.write(I2cDr::DR{byte}); // SR1 read in the wait, then DR write: clears SB
    return wait_sr1(i2c, I2cSr1::ADDR::bits(), true, start, limit);
}

// Reading SR1 and then SR2 clears ADDR and lets the transfer go on.
void clear_addr(I2C_TypeDef *i2c) {
    (void)i2c->SR1.get();
    (void)i2c->SR2.get();
}

// Queues one byte once DR is free.
Got send(I2C_TypeDef *i2c, uint8_t byte, uint32_t start, uint32_t limit) {
    const Got g = wait_sr1(i2c, I2cSr1::TxE::bits(), true, start, limit);
    if (g == Got::flag) {
        i2c->DR.write(I2cDr::DR{byte});
    }
    return g;
}

// START, device address for writing, then the memory address bytes.
Got request_memory(I2C_TypeDef *i2c, uint16_t dev, uint16_t mem, uint16_t mem_size, uint32_t start, uint32_t limit) {
    Got g = address(i2c, static_cast<uint8_t>(dev & ~1u), start, limit);
    if (g != Got::flag) {
        return g;
    }
    clear_addr(i2c);
    if (mem_size == I2C_MEMADD_SIZE_16BIT) {
        g = send(i2c, static_cast<uint8_t>(mem >> 8), start, limit);
        if (g != Got::flag) {
            return g;
        }
    }
    return send(i2c, static_cast<uint8_t>(mem), start, limit);
}

bool mem_size_ok(uint16_t s) { return s == I2C_MEMADD_SIZE_8BIT || s == I2C_MEMADD_SIZE_16BIT; }

} // namespace

HAL_StatusTypeDef i2c_program(I2C_HandleTypeDef *hi2c) {
    const I2C_InitTypeDef &c = hi2c->Init;
    const uint32_t pclk = HAL_RCC_GetPCLK1Freq();
    // Standard mode only: this library never drives the bus faster.
    if (c.ClockSpeed == 0u || c.ClockSpeed > standard_mode_max_hz || pclk < min_pclk_standard_hz) {
        return HAL_ERROR;
    }
    I2C_TypeDef *i2c = hi2c->Instance;
    i2c->CR1.set(I2cCr1::PE{0});
    i2c->CR1.set(I2cCr1::SWRST{});
    i2c->CR1.set(I2cCr1::SWRST{0});

    const uint32_t mhz = pclk / 1000000u;
    i2c->CR2.set(I2cCr2::FREQ{mhz});
    // SCL low and high CCR periods each; at least 4 in standard mode (RM0390, 24.6.8).
    uint32_t ccr = (pclk - 1u) / (2u * c.ClockSpeed) + 1u;
    if (ccr < 4u) {
        ccr = 4u;
    }
    i2c->CCR.write(I2cCcr::CCR{ccr});
    // Standard mode allows 1000 ns of rise time: FREQ periods, plus 1.
    i2c->TRISE.write(I2cTrise::TRISE{mhz + 1u});
    // The Init values are the register's own bits in place (the 7-bit
    // addressing constant includes OAR1 bit 14, which must be kept at 1).
    i2c->CR1.modify(I2cCr1::ENGC::bits() | I2cCr1::NOSTRETCH::bits(),
                    Bits<I2cCr1>{c.GeneralCallMode | c.NoStretchMode});
    i2c->OAR1.put(Bits<I2cOar1>{c.AddressingMode | c.OwnAddress1} &
                  (I2cOar1::ADDMODE::bits() | I2cOar1::KEEP1::bits() | I2cOar1::ADD10::bits() | I2cOar1::ADD7::bits() |
                   I2cOar1::ADD0::bits()));
    i2c->OAR2.put(Bits<I2cOar2>{c.DualAddressMode | c.OwnAddress2} & (I2cOar2::ENDUAL::bits() | I2cOar2::ADD2::bits()));
    i2c->CR1.set(I2cCr1::PE{});
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c) {
    if (hi2c == nullptr) {
        return HAL_ERROR;
    }
    if (hi2c->State == HAL_I2C_STATE_RESET) {
        hi2c->Lock = HAL_UNLOCKED;
        HAL_I2C_MspInit(hi2c);
    }
    hi2c->State = HAL_I2C_STATE_BUSY;
    if (i2c_program(hi2c) != HAL_OK) {
        hi2c->State = HAL_I2C_STATE_ERROR;
        return HAL_ERROR;
    }
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    hi2c->State = HAL_I2C_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                    uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    const uint32_t start = HAL_GetTick();
    if (!mem_size_ok(MemAddSize) || (pData == nullptr && Size != 0u)) {
        return HAL_ERROR;
    }
    const HAL_StatusTypeDef entry = begin(hi2c, start, HAL_I2C_STATE_BUSY_TX);
    if (entry != HAL_OK) {
        return entry;
    }
    I2C_TypeDef *i2c = hi2c->Instance;
    Got g = request_memory(i2c, DevAddress, MemAddress, MemAddSize, start, Timeout);
    for (uint16_t i = 0; g == Got::flag && i < Size; ++i) {
        g = send(i2c, pData[i], start, Timeout);
    }
    if (g == Got::flag) {
        // BTF: the last byte is out and acknowledged.
        g = wait_sr1(i2c, I2cSr1::BTF::bits(), true, start, Timeout);
    }
    if (g != Got::flag) {
        return failed(hi2c, g);
    }
    i2c->CR1.set(I2cCr1::STOP{});
    return finish(hi2c, HAL_OK);
}

// Only single-byte reads are provided (all the firmware does); other sizes
// are refused before anything reaches the bus.
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    const uint32_t start = HAL_GetTick();
    if (!mem_size_ok(MemAddSize) || pData == nullptr || Size != 1u) {
        return HAL_ERROR;
    }
    const HAL_StatusTypeDef entry = begin(hi2c, start, HAL_I2C_STATE_BUSY_RX);
    if (entry != HAL_OK) {
        return entry;
    }
    I2C_TypeDef *i2c = hi2c->Instance;
    i2c->CR1.set(I2cCr1::ACK{});
    Got g = request_memory(i2c, DevAddress, MemAddress, MemAddSize, start, Timeout);
    if (g == Got::flag) {
        // The address bytes are out and acknowledged before the repeated START.
        g = wait_sr1(i2c, I2cSr1::BTF::bits(), true, start, Timeout);
    }
    if (g == Got::flag) {
        g = address(i2c, static_cast<uint8_t>(DevAddress | 1u), start, Timeout);
    }
    if (g != Got::flag) {
        return failed(hi2c, g);
    }
    // Single-byte reception (RM0390, 24.3.3): NACK chosen before ADDR is
    // cleared, STOP requested right after, with no interrupt in between so the
    // STOP is set while the byte is still coming in.
    i2c->CR1.set(I2cCr1::ACK{0});
    uint32_t primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    clear_addr(i2c);
    i2c->CR1.set(I2cCr1::STOP{});
    __asm volatile("msr primask, %0" ::"r"(primask) : "memory");

    g = wait_sr1(i2c, I2cSr1::RxNE::bits(), false, start, Timeout);
    if (g != Got::flag) {
        return abandoned(hi2c, HAL_ERROR);
    }
    *pData = static_cast<uint8_t>(i2c->DR.read<I2cDr::DR>());
    return finish(hi2c, HAL_OK);
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout) {
    const uint32_t start = HAL_GetTick();
    const HAL_StatusTypeDef entry = begin(hi2c, start, HAL_I2C_STATE_BUSY);
    if (entry != HAL_OK) {
        return entry;
    }
    I2C_TypeDef *i2c = hi2c->Instance;
    uint32_t trial = 0;
    do {
        i2c->CR1.set(I2cCr1::START{});
        if (wait_sr1(i2c, I2cSr1::SB::bits(), false, start, Timeout) != Got::flag) {
            return abandoned(hi2c, HAL_TIMEOUT);
        }
        i2c->DR.write(I2cDr::DR{static_cast<uint8_t>(DevAddress & ~1u)});
        // The answer, and then the bus going free, are timed from the address.
        const uint32_t sent = HAL_GetTick();
        const Got g = wait_sr1(i2c, I2cSr1::ADDR::bits(), true, sent, Timeout);
        i2c->CR1.set(I2cCr1::STOP{});
        if (g == Got::flag) {
            clear_addr(i2c);
        } else {
            i2c->SR1.clear_w0(I2cSr1::AF::bits());
        }
        if (!bus_free_by(i2c, sent, I2C_TIMEOUT_BUSY_FLAG)) {
            return abandoned(hi2c, HAL_ERROR);
        }
        if (g == Got::flag) {
            return finish(hi2c, HAL_OK);
        }
    } while (++trial < Trials);
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_AF;
    return finish(hi2c, HAL_ERROR);
}
