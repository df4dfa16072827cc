// USART in asynchronous mode: polled transmission, interrupt-driven reception.
// The transmit and receive sides keep separate states (gState, RxState); the
// handle's lock is held only while a call sets up its transfer.
#include <atomic>

#include "hal_wait.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

extern "C" {
__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef *) {}
__attribute__((weak)) void HAL_UART_RxCpltCallback(UART_HandleTypeDef *) {}
__attribute__((weak)) void HAL_UART_ErrorCallback(UART_HandleTypeDef *) {}
}

namespace {

// BRR for 16 samples a bit: USARTDIV in hundredths (truncated), the fraction
// rounded to sixteenths, a fraction of 16 carrying into the mantissa.
// 42 MHz, 115200 baud: 2278 hundredths, 22 + 12/16, BRR 0x16C.
uint32_t brr_over16(uint32_t pclk, uint32_t baud) {
    const uint32_t div100 = (pclk * 25u) / (4u * baud);
    const uint32_t mantissa = div100 / 100u;
    const uint32_t sixteenths = ((div100 - mantissa * 100u) * 16u + 50u) / 100u;
    return (mantissa << UsartBrr::DIV_Mantissa::pos) + sixteenths;
}

// Receive interrupts off and the reception no longer armed.
void end_reception(UART_HandleTypeDef *h) {
    h->Instance->CR1.clear(UsartCr1::RXNEIE::bits() | UsartCr1::PEIE::bits());
    h->Instance->CR3.clear(UsartCr3::EIE::bits());
    h->RxState = HAL_UART_STATE_READY;
}

// The handle's lock. The check and the take are two steps: enough here, since
// the only other taker is the USART interrupt, which runs to its end before
// the interrupted call goes on (nothing of equal priority pre-empts it). The
// fences keep the set-up stores between take and release.
bool take_lock(UART_HandleTypeDef *h) {
    if (h->Lock == HAL_LOCKED) {
        return false;
    }
    h->Lock = HAL_LOCKED;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}

void release_lock(UART_HandleTypeDef *h) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    h->Lock = HAL_UNLOCKED;
}

// Stores one received byte; after the last one disarms and then calls back.
void receive_byte(UART_HandleTypeDef *h) {
    const uint32_t dr = h->Instance->DR.read<UsartDr::DR>();
    *h->pRxBuffPtr++ = static_cast<uint8_t>(h->Init.Parity == UART_PARITY_NONE ? dr : dr & 0x7Fu);
    h->RxXferCount = h->RxXferCount - 1u;
    if (h->RxXferCount == 0u) {
        end_reception(h);
        HAL_UART_RxCpltCallback(h);
    }
}

} // namespace

// 16 samples a bit only (the only setting the firmware uses).
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
    if (huart == nullptr || huart->Init.BaudRate == 0u || huart->Init.OverSampling != UART_OVERSAMPLING_16) {
        return HAL_ERROR;
    }
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->gState = HAL_UART_STATE_BUSY;
    USART_TypeDef *u = huart->Instance;
    const UART_InitTypeDef &c = huart->Init;

    u->CR1.set(UsartCr1::UE{0});
    // The Init constants are the register bits in place.
    u->CR2.modify(UsartCr2::STOP::bits(), Bits<UsartCr2>{c.StopBits});
    u->CR1.modify(UsartCr1::M::bits() | UsartCr1::PCE::bits() | UsartCr1::PS::bits() | UsartCr1::TE::bits() |
                      UsartCr1::RE::bits() | UsartCr1::OVER8::bits(),
                  Bits<UsartCr1>{c.WordLength | c.Parity | c.Mode | c.OverSampling});
    u->CR3.modify(UsartCr3::RTSE::bits() | UsartCr3::CTSE::bits(), Bits<UsartCr3>{c.HwFlowCtl});
    const uint32_t b = brr_over16(HAL_RCC_GetPCLK1Freq(), c.BaudRate);
    u->BRR.write(UsartBrr::DIV_Mantissa{b >> UsartBrr::DIV_Mantissa::pos}, UsartBrr::DIV_Fraction{b});
    // Asynchronous mode: no LIN, clock output, smart card, IrDA or half duplex.
    u->CR2.clear(UsartCr2::LINEN::bits() | UsartCr2::CLKEN::bits());
    u->CR3.clear(UsartCr3::SCEN::bits() | UsartCr3::HDSEL::bits() | UsartCr3::IREN::bits());
    u->CR1.set(UsartCr1::UE{});

    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout) {
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0u) {
        return HAL_ERROR;
    }
    if (!take_lock(huart)) {
        return HAL_BUSY;
    }
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    const uint32_t start = HAL_GetTick(); // one budget for the whole transmission
    huart->pTxBuffPtr = pData;
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;
    release_lock(huart);

    USART_TypeDef *u = huart->Instance;
    while (huart->TxXferCount > 0u) {
        if (!hal_wait(u->SR, UsartSr::TXE{}, start, Timeout)) {
            goto timeout;
        }
        u->DR.write(UsartDr::DR{*huart->pTxBuffPtr++});
        huart->TxXferCount = huart->TxXferCount - 1u;
    }
    if (!hal_wait(u->SR, UsartSr::TC{}, start, Timeout)) {
        goto timeout;
    }
    huart->gState = HAL_UART_STATE_READY;
    return HAL_OK;

timeout:
    u->CR1.clear(UsartCr1::TXEIE::bits());
    end_reception(huart);
    huart->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size) {
    if (huart->RxState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0u) {
        return HAL_ERROR;
    }
    if (!take_lock(huart)) {
        return HAL_BUSY;
    }
    huart->pRxBuffPtr = pData;
    huart->RxXferSize = Size;
    huart->RxXferCount = Size;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->RxState = HAL_UART_STATE_BUSY_RX;
    release_lock(huart);

    USART_TypeDef *u = huart->Instance;
    if (huart->Init.Parity != UART_PARITY_NONE) {
        u->CR1.set(UsartCr1::PEIE{});
    }
    u->CR3.set(UsartCr3::EIE{});
    u->CR1.set(UsartCr1::RXNEIE{});
    return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef *huart) {
    USART_TypeDef *u = huart->Instance;
    // Reading SR, then DR (in receive_byte), clears RXNE and the error flags.
    const uint32_t sr = u->SR.get();
    const bool rx_ie = u->CR1.read<UsartCr1::RXNEIE>();
    const bool err_ie = u->CR3.read<UsartCr3::EIE>();
    const bool rxne = rx_ie && (sr & UsartSr::RXNE::mask);

    uint32_t code = 0;
    if ((sr & UsartSr::PE::mask) && u->CR1.read<UsartCr1::PEIE>()) {
        code |= HAL_UART_ERROR_PE;
    }
    if (err_ie && (sr & UsartSr::NF::mask)) {
        code |= HAL_UART_ERROR_NE;
    }
    if (err_ie && (sr & UsartSr::FE::mask)) {
        code |= HAL_UART_ERROR_FE;
    }
    if ((rx_ie || err_ie) && (sr & UsartSr::ORE::mask)) {
        code |= HAL_UART_ERROR_ORE;
    }
    // The byte that waits is taken first, as a good one; when an error came
    // with it, its callback's re-arm clears the recorded error.
    huart->ErrorCode = huart->ErrorCode | code;
    if (rxne) {
        receive_byte(huart);
    }
    if (code == 0u) {
        return;
    }
    if (huart->ErrorCode & HAL_UART_ERROR_ORE) {
        // An overrun still recorded (nothing was taken, or no re-arm cleared
        // it) ends the reception. With no byte waiting, a DR read after the
        // SR read above clears ORE, which would otherwise raise the interrupt
        // again as soon as anyone re-arms.
        end_reception(huart);
        if (!u->SR.any(UsartSr::RXNE::bits())) {
            (void)u->DR.get();
        }
        HAL_UART_ErrorCallback(huart);
    } else {
        // A passing error: reported, forgotten, reception goes on.
        HAL_UART_ErrorCallback(huart);
        huart->ErrorCode = HAL_UART_ERROR_NONE;
    }
}
