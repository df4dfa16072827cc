// State shared by the translation units of the double.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hal_double.h"

namespace hal_double::detail {

// Receive side of one UART as the double sees it (the handle keeps the rest).
struct UartLine {
    std::optional<std::uint8_t> data_register; // a received byte not yet taken
    std::uint32_t pending_errors = 0;          // HAL_UART_ERROR_* flagged, not yet taken
    bool rx_irq_enabled = false;               // RXNEIE/EIE as the driver left them
};

struct World {
    tolvenor::devices::EventQueue clock;
    tolvenor::devices::I2cBus bus;

    bool bus_stuck_busy = false;
    bool start_stalls = false;
    std::set<std::uint8_t> silent_targets;

    std::vector<Transmission> transmissions;
    std::function<void(TxPoint, std::size_t)> tx_hook;
    bool tx_stalled = false;
    std::map<const UART_HandleTypeDef *, UartLine> uart_lines;
    UART_HandleTypeDef *receiving_uart = nullptr;
    std::size_t overruns = 0;
    int irq_depth = 0; // simulated interrupt handlers running

    bool primask = false;
    std::map<int, bool> irq_enabled;
    std::map<int, std::function<void()>> irq_handlers;

    std::map<std::pair<const GPIO_TypeDef *, std::uint16_t>, GPIO_PinState> pins;
    std::set<const TIM_HandleTypeDef *> running_timers;
    std::vector<std::string> calls;
    std::map<std::string, HAL_StatusTypeDef> forced;
    std::uint32_t pclk1 = 42'000'000; // what HAL_RCC_GetPCLK1Freq returns
};

World &world();

inline constexpr Nanos kMs = 1'000'000;

// Records the call and returns the status forced for it, else HAL_OK.
HAL_StatusTypeDef note_call(const char *function);

// The first instant at which HAL_GetTick() - tickstart > timeout_ms: when a
// tick-based wait started at `tickstart` gives up.
Nanos tick_deadline(std::uint32_t tickstart, std::uint32_t timeout_ms);

// Lets virtual time pass, event by event, until done() holds or `deadline`
// is reached. Returns done().
bool wait_until(const std::function<bool()> &done, Nanos deadline);

// Takes any receive interrupt that is due and deliverable now.
void service_uart_interrupts();

} // namespace hal_double::detail
