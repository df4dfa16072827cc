// Host double of our driver library: the API of Drivers/Inc implemented on a
// virtual clock, an I2C bus model and a recorded serial line, so the firmware's
// own code runs in host tests unchanged.
//
// Time. One tolvenor::devices::EventQueue is the clock. HAL_GetTick() is
// floor(now / 1 ms); HAL_Delay(d) advances the clock until the tick has moved
// d + 1 from where it started; HAL_IncTick() advances to the next whole ms.
// I2C steps take bus time at 100 kHz (START, repeated START and STOP one bit
// time, a byte with its acknowledge nine) and UART bytes ten bit times at the
// handle's baud rate (115200 when unset); the clock advances as they go, so
// events scheduled on it (EEPROM write cycles, test actions) run in order.
// The tick is not frozen while a simulated interrupt runs.
//
// I2C. HAL_I2C_Mem_Write / Mem_Read / IsDeviceReady drive bus() with the
// frames, results and deadlines the EEPROM bank driver relies on: HAL_BUSY
// when the handle is not ready, when the bus stays busy for
// I2C_TIMEOUT_BUSY_FLAG ms, or when the handle is locked (no bus traffic);
// one deadline of Timeout ms from the call shared by the whole transfer
// (HAL_ERROR and no STOP when it passes); a NACK ends the transfer with STOP
// and HAL_ERROR; the handle is ready and unlocked after every return that
// took the lock. bus().log() holds every bus event.
//
// UART. HAL_UART_Transmit records each call; HAL_UART_Receive_IT arms a
// reception; uart_receive() delivers a byte as the receive interrupt would
// (store, disarm, mark ready, then HAL_UART_RxCpltCallback). A byte that
// arrives while reception is not armed, interrupts are masked or a receive
// interrupt is already running waits in the data register and is taken as
// soon as that ends; a second one meanwhile is an overrun (the newer byte is
// lost).
//
// Everything is reset by reset(): call it before creating chips or handles
// for a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stm32f4xx_hal.h"
#include "tolvenor/devices/eeprom24.h"
#include "tolvenor/devices/event_queue.h"
#include "tolvenor/devices/i2c_bus.h"

namespace hal_double {

using tolvenor::devices::Nanos;

// Fresh clock at 0, empty bus, no records, no faults, interrupts unmasked.
void reset();

tolvenor::devices::EventQueue &clock();
tolvenor::devices::I2cBus &bus();

// ---- I2C -----------------------------------------------------------------

inline constexpr Nanos kI2cBit = 10'000; // 100 kHz

// An EEPROM on the double's bus for the lifetime of this object.
class Chip {
public:
    explicit Chip(std::uint8_t pins, Nanos write_cycle = tolvenor::devices::Eeprom24::kDefaultWriteCycle);
    ~Chip();
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;
    tolvenor::devices::Eeprom24 &operator*() { return chip_; }
    tolvenor::devices::Eeprom24 *operator->() { return &chip_; }

private:
    tolvenor::devices::Eeprom24 chip_;
};

// The bus's BUSY flag stays set (SDA held low by something else): every
// operation waits its I2C_TIMEOUT_BUSY_FLAG ms and returns HAL_BUSY.
void i2c_stuck_busy(bool stuck);
// The target at this 7-bit address holds SCL low after its address byte, so
// the acknowledge never comes and the transfer runs into its deadline.
void i2c_never_answers(std::uint8_t address7, bool never);
// The START condition never completes (SCL held low before the transfer).
void i2c_start_never_completes(bool never);
// Ends a transfer that was left without STOP and clears i2c_stuck_busy.
void i2c_release_bus();

// ---- UART ----------------------------------------------------------------

struct Transmission {
    const UART_HandleTypeDef *huart;
    std::string bytes;        // what left the transmitter (all of it, unless timed out)
    HAL_StatusTypeDef status; // what HAL_UART_Transmit returned
    std::uint32_t timeout;
    Nanos start;
    Nanos end;
};

// Every HAL_UART_Transmit call, refused ones included (status HAL_BUSY or
// HAL_ERROR, no bytes).
const std::vector<Transmission> &transmit_calls();
// The bytes of each call that sent something, in order: one entry per send.
std::vector<std::string> sends();
// Every byte sent, joined: what a terminal would show.
std::string terminal();
void clear_transmissions();

// Where a transmission has got to when the hook is called.
enum class TxPoint {
    SetupLocked, // the handle's lock is held, nothing sent yet
    AfterByte,   // a byte has left; `sent` bytes so far, gState still BUSY_TX
};
// Called from inside every HAL_UART_Transmit (a simulated interrupt may be
// raised from it, e.g. uart_receive). Empty function: none.
void on_transmit(std::function<void(TxPoint point, std::size_t sent)> hook);
// The transmitter stops shifting out (TXE/TC never come): transmissions run
// into their time-out.
void uart_tx_stalled(bool stalled);

// A byte arrives on the receive line of `huart` (default: the handle last
// initialised or armed). `errors` are HAL_UART_ERROR_FE / _NE flagged with it.
void uart_receive(std::uint8_t byte, std::uint32_t errors = 0);
void uart_receive(UART_HandleTypeDef &huart, std::uint8_t byte, std::uint32_t errors = 0);
// An overrun flagged while no byte waits in the data register.
void uart_overrun(UART_HandleTypeDef &huart);
// True while reception is armed with its interrupt enabled.
bool uart_rx_armed(const UART_HandleTypeDef &huart);
// Overruns so far (bytes lost because the data register was full).
std::size_t uart_overruns();

// ---- Interrupts, pins ------------------------------------------------------

bool primask(); // true between __disable_irq() and __enable_irq()
// Whether HAL_NVIC_EnableIRQ / DisableIRQ last left the line enabled (nullopt: never touched).
std::optional<bool> irq_enabled(IRQn_Type irq);
// Replaces what "taking" an interrupt runs (default for USART2_IRQn:
// HAL_UART_IRQHandler on the receiving handle). Lets a test route it through
// the firmware's own USART2_IRQHandler.
void on_irq(IRQn_Type irq, std::function<void()> handler);

GPIO_PinState pin_state(GPIO_TypeDef *port, std::uint16_t pin);

// Names of the driver-library functions called so far, in order, except the
// I2C transfers and the UART transmit/receive (recorded above) and the tick.
const std::vector<std::string> &call_log();
// Makes every later call of the named set-up function return `status`
// (e.g. "HAL_RCC_OscConfig", "HAL_UART_Init", "HAL_I2C_Init").
void force_status(const std::string &function, HAL_StatusTypeDef status);

} // namespace hal_double
