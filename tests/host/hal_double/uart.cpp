// UART: polled transmission recorded byte by byte, interrupt-driven reception
// fed by the test through uart_receive().
#include <stdexcept>

#include "world.h"

using hal_double::Nanos;
using hal_double::TxPoint;
using hal_double::detail::tick_deadline;
using hal_double::detail::UartLine;
using hal_double::detail::world;

namespace {

constexpr std::uint32_t kDefaultBaud = 115200;
constexpr std::uint32_t kBitsPerChar = 10; // start, 8 data, stop

Nanos char_time(const UART_HandleTypeDef &huart) {
    const std::uint32_t baud = huart.Init.BaudRate != 0 ? huart.Init.BaudRate : kDefaultBaud;
    // The ULL constant keeps the product in 64 bits, as 10,000,000,000 does not fit in 32. At
    // 115200 baud a character takes 86,805 ns, rounded down.
    return kBitsPerChar * 1'000'000'000ULL / baud;
}

UartLine &line(const UART_HandleTypeDef *huart) { return world().uart_lines[huart]; }

void hook(TxPoint point, std::size_t sent) {
    if (world().tx_hook) {
        world().tx_hook(point, sent);
    }
}

// Stores one received byte as the driver's interrupt path does; after the
// last byte: disarm, mark ready, then the completion callback.
void take_byte(UART_HandleTypeDef *huart, UartLine &l) {
    // The caller has checked that a byte is present. The register is emptied before the completion
    // callback runs, so a byte the test feeds from that callback is stored and not counted as an
    // overrun.
    const std::uint8_t byte = *l.data_register;
    l.data_register.reset();
    *huart->pRxBuffPtr++ = byte;
    huart->RxXferCount = static_cast<uint16_t>(huart->RxXferCount - 1);
    if (huart->RxXferCount == 0) {
        l.rx_irq_enabled = false;
        // Ready must be set before the callback, because HAL_UART_Receive_IT refuses any other
        // state and the callback may want to arm the next reception.
        huart->RxState = HAL_UART_STATE_READY;
        HAL_UART_RxCpltCallback(huart);
    }
}

bool wants_interrupt(const UART_HandleTypeDef *huart) {
    const UartLine &l = line(huart);
    return l.rx_irq_enabled && (l.data_register || l.pending_errors != 0);
}

bool deliverable() {
    const auto &w = world();
    const auto it = w.irq_enabled.find(USART2_IRQn);
    // A line with no entry counts as enabled, so tests that never touch the NVIC still receive.
    // The depth check below keeps simulated handlers from nesting.
    const bool line_enabled = it == w.irq_enabled.end() || it->second;
    return w.irq_depth == 0 && !w.primask && line_enabled;
}

HAL_StatusTypeDef end_transmit(UART_HandleTypeDef *huart, HAL_StatusTypeDef status, std::size_t index) {
    auto &rec = world().transmissions[index];
    rec.status = status;
    rec.end = world().clock.now();
    huart->gState = HAL_UART_STATE_READY;
    return status;
}

} // namespace

namespace hal_double::detail {

void service_uart_interrupts() {
    World &w = world();
    UART_HandleTypeDef *huart = w.receiving_uart;
    while (huart != nullptr && deliverable() && wants_interrupt(huart)) {
        // A copy, not a reference: the handler changes the line, and the comparison below needs
        // the state from before.
        const UartLine before = line(huart);
        const auto handler = w.irq_handlers.find(USART2_IRQn);
        // While the depth is raised, re-arming or feeding bytes inside the handler returns without
        // running a second one. This loop picks up the new work once the handler is done.
        ++w.irq_depth;
        if (handler != w.irq_handlers.end() && handler->second) {
            handler->second();
        } else {
            HAL_UART_IRQHandler(huart);
        }
        --w.irq_depth;
        const UartLine &after = line(huart);
        if (after.data_register == before.data_register && after.pending_errors == before.pending_errors &&
            after.rx_irq_enabled == before.rx_irq_enabled) {
            break; // the handler took nothing: do not spin on it
        }
    }
}

} // namespace hal_double::detail

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
    const HAL_StatusTypeDef forced = hal_double::detail::note_call("HAL_UART_Init");
    if (huart == nullptr) {
        return HAL_ERROR;
    }
    if (forced != HAL_OK) {
        return forced;
    }
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    // Drops any waiting byte, flagged error and armed reception left from before the
    // initialisation.
    line(huart) = UartLine{};
    world().receiving_uart = huart;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    auto &w = world();
    // Recorded before any check, so refused calls show up in transmit_calls() as well. They carry
    // no bytes, and sends() leaves them out.
    w.transmissions.push_back({huart, {}, HAL_BUSY, Timeout, w.clock.now(), w.clock.now()});
    // An index is kept because a hook may call HAL_UART_Transmit again. Even a refused call
    // appends a record, which can move the vector's storage and would invalidate a reference.
    const std::size_t index = w.transmissions.size() - 1;
    auto refuse = [&](HAL_StatusTypeDef status) {
        w.transmissions[index].status = status;
        return status;
    };

    if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) {
        return refuse(HAL_BUSY);
    }
    if (pData == nullptr || Size == 0) {
        return refuse(HAL_ERROR);
    }
    if (huart->Lock == HAL_LOCKED) {
        return refuse(HAL_BUSY);
    }
    // The lock is held only while the transfer is set up.
    huart->Lock = HAL_LOCKED;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    const std::uint32_t tickstart = HAL_GetTick();
    huart->pTxBuffPtr = pData;
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;
    // The hook runs with the lock held, so an attempt to arm reception from here gets HAL_BUSY.
    hook(TxPoint::SetupLocked, 0);
    huart->Lock = HAL_UNLOCKED;

    const Nanos deadline = tick_deadline(tickstart, Timeout);
    const Nanos per_char = char_time(*huart);
    for (std::uint16_t i = 0; i < Size; i++) {
        const Nanos done = w.clock.now() + per_char;
        // A character counts only if it ends by the deadline. From time 0 at 115200 baud with
        // Timeout 1, the deadline is 2 ms: 23 characters end at 1,996,515 ns, and the 24th would
        // end at 2,083,320 ns, so it times out.
        if (w.tx_stalled || done > deadline) {
            // Time-out: the driver also gives up the reception in progress.
            w.clock.advance_to(std::max(w.clock.now(), deadline));
            line(huart).rx_irq_enabled = false;
            // Ready again, so the caller can arm a new reception. A byte still in the data
            // register stays there and is delivered then.
            huart->RxState = HAL_UART_STATE_READY;
            return end_transmit(huart, HAL_TIMEOUT, index);
        }
        w.clock.advance_to(done);
        w.transmissions[index].bytes.push_back(static_cast<char>(pData[i]));
        huart->TxXferCount = static_cast<uint16_t>(Size - i - 1);
        hook(TxPoint::AfterByte, i + 1u);
    }
    return end_transmit(huart, HAL_OK, index);
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
    // A reception already running keeps its buffer and count; the second request changes nothing.
    if (huart == nullptr || huart->RxState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0) {
        return HAL_ERROR;
    }
    if (huart->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    huart->Lock = HAL_LOCKED;
    huart->pRxBuffPtr = pData;
    huart->RxXferSize = Size;
    huart->RxXferCount = Size;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->RxState = HAL_UART_STATE_BUSY_RX;
    huart->Lock = HAL_UNLOCKED;
    // Armed only after the handle is filled in and unlocked, since the service call below may run
    // the handler and its callbacks at once.
    line(huart).rx_irq_enabled = true;
    world().receiving_uart = huart;
    // A byte already waiting raises the interrupt as soon as it is enabled.
    hal_double::detail::service_uart_interrupts();
    return HAL_OK;
}

// Errors are recorded first; a byte waiting with them is taken as a good
// one. An overrun still recorded afterwards (no re-arm cleared it) ends the
// reception; other errors are reported and cleared.
void HAL_UART_IRQHandler(UART_HandleTypeDef *huart) {
    UartLine &l = line(huart);
    if (!l.rx_irq_enabled) {
        return;
    }
    const std::uint32_t errors = l.pending_errors;
    // Cleared before the callbacks run, so an error flagged during one of them stays pending for
    // the next pass.
    l.pending_errors = 0;
    if (errors == 0) {
        if (l.data_register && huart->RxState == HAL_UART_STATE_BUSY_RX) {
            take_byte(huart, l);
        }
        return;
    }
    huart->ErrorCode = huart->ErrorCode | errors;
    if (l.data_register && huart->RxState == HAL_UART_STATE_BUSY_RX) {
        take_byte(huart, l);
    }
    // If an overrun comes with the second of four bytes, that byte is stored, RxXferCount is 2,
    // and the reception then ends two bytes short. If the byte was the last one and the callback
    // re-armed, ErrorCode is already clear and the new reception goes on.
    if ((huart->ErrorCode & HAL_UART_ERROR_ORE) != 0) {
        line(huart).rx_irq_enabled = false;
        huart->RxState = HAL_UART_STATE_READY;
        HAL_UART_ErrorCallback(huart);
    } else {
        HAL_UART_ErrorCallback(huart);
        // Cleared only after the callback, which can therefore still read the error.
        huart->ErrorCode = HAL_UART_ERROR_NONE;
    }
}

namespace hal_double {

const std::vector<Transmission> &transmit_calls() { return world().transmissions; }

std::vector<std::string> sends() {
    std::vector<std::string> out;
    for (const auto &t : world().transmissions) {
        if (!t.bytes.empty()) {
            out.push_back(t.bytes);
        }
    }
    return out;
}

std::string terminal() {
    std::string out;
    for (const auto &t : world().transmissions) {
        out += t.bytes;
    }
    return out;
}

void clear_transmissions() { world().transmissions.clear(); }
void on_transmit(std::function<void(TxPoint, std::size_t)> hook) { world().tx_hook = std::move(hook); }
void uart_tx_stalled(bool stalled) { world().tx_stalled = stalled; }

void uart_receive(std::uint8_t byte, std::uint32_t errors) {
    if (world().receiving_uart == nullptr) {
        throw std::logic_error("uart_receive: no UART initialised or armed yet");
    }
    uart_receive(*world().receiving_uart, byte, errors);
}

void uart_receive(UART_HandleTypeDef &huart, std::uint8_t byte, std::uint32_t errors) {
    UartLine &l = line(&huart);
    if (l.data_register) {
        // The data register still holds the previous byte: this one is lost.
        l.pending_errors |= HAL_UART_ERROR_ORE;
        // The older byte is kept. The new one is dropped together with the errors passed for it,
        // leaving only the overrun flag.
        ++world().overruns;
    } else {
        // Stored even when nothing is armed; a later HAL_UART_Receive_IT then takes it.
        l.data_register = byte;
        l.pending_errors |= errors;
    }
    world().receiving_uart = &huart;
    detail::service_uart_interrupts();
}

void uart_overrun(UART_HandleTypeDef &huart) {
    line(&huart).pending_errors |= HAL_UART_ERROR_ORE;
    ++world().overruns;
    world().receiving_uart = &huart;
    detail::service_uart_interrupts();
}

bool uart_rx_armed(const UART_HandleTypeDef &huart) {
    // Both are needed: the handle's state alone does not show whether the receive interrupt is on.
    return huart.RxState == HAL_UART_STATE_BUSY_RX && line(&huart).rx_irq_enabled;
}

std::size_t uart_overruns() { return world().overruns; }

} // namespace hal_double
