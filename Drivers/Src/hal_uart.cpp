// USART in asynchronous mode: polled transmission, interrupt-driven reception.
// The transmit and receive sides keep separate states (gState, RxState); the
// handle's lock is held only while a call sets up its transfer.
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
uint32_t brr_over16(uint32_t pclk, uint32_t baud)
{
    const uint32_t div100 = (pclk * 25u) / (4u * baud);
    const uint32_t mantissa = div100 / 100u;
    const uint32_t sixteenths = ((div100 - mantissa * 100u) * 16u + 50u) / 100u;
    return (mantissa << UsartBrr::DIV_Mantissa::pos) + sixteenths;
}

// Receive interrupts off and the reception no longer armed.
void end_reception(UART_HandleTypeDef *h)
{
    h->Instance->CR1.clear(UsartCr1::RXNEIE::bits | UsartCr1::PEIE::bits);
    h->Instance->CR3.clear(UsartCr3::EIE::bits);
    h->RxState = HAL_UART_STATE_READY;
}

// Waits for a flag of SR until more than `timeout` ms after `start`
// (HAL_MAX_DELAY: no limit, 0: only one look).
bool wait_sr(USART_TypeDef *u, Bits<UsartSr> flag, uint32_t start, uint32_t timeout)
{
    while (!u->SR.any(flag)) {
        if (timeout != HAL_MAX_DELAY && (timeout == 0u || HAL_GetTick() - start > timeout)) {
            return false;
        }
    }
    return true;
}

// Stores one received byte; after the last one disarms and then calls back.
void receive_byte(UART_HandleTypeDef *h)
{
    const uint32_t dr = h->Instance->DR.read<UsartDr::DR>();
    *h->pRxBuffPtr++ = static_cast<uint8_t>(h->Init.Parity == UART_PARITY_NONE ? dr : dr & 0x7Fu);
    h->RxXferCount = h->RxXferCount - 1u;
    if (h->RxXferCount == 0u) {
        end_reception(h);
        HAL_UART_RxCpltCallback(h);
    }
}

} // namespace

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart)
{
    if (huart == nullptr || huart->Init.BaudRate == 0u) {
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
    u->CR2.set(UsartCr2::STOP{c.StopBits >> UsartCr2::STOP::pos});
    u->CR1.set(UsartCr1::M{c.WordLength >> UsartCr1::M::pos}, UsartCr1::PCE{c.Parity >> UsartCr1::PCE::pos},
               UsartCr1::PS{c.Parity >> UsartCr1::PS::pos}, UsartCr1::TE{c.Mode >> UsartCr1::TE::pos},
               UsartCr1::RE{c.Mode >> UsartCr1::RE::pos},
               UsartCr1::OVER8{c.OverSampling >> UsartCr1::OVER8::pos});
    u->CR3.set(UsartCr3::RTSE{c.HwFlowCtl >> UsartCr3::RTSE::pos},
               UsartCr3::CTSE{c.HwFlowCtl >> UsartCr3::CTSE::pos});
    const uint32_t pclk = HAL_RCC_GetPCLK1Freq();
    if (c.OverSampling == UART_OVERSAMPLING_16) {
        const uint32_t b = brr_over16(pclk, c.BaudRate);
        u->BRR.write(UsartBrr::DIV_Mantissa{b >> 4}, UsartBrr::DIV_Fraction{b & 0xFu});
    } else {
        // 8 samples a bit: USARTDIV twice as large, fraction in eighths (bit 3 kept 0).
        const uint32_t b = brr_over16(pclk * 2u, c.BaudRate);
        u->BRR.write(UsartBrr::DIV_Mantissa{b >> 4}, UsartBrr::DIV_Fraction{(b & 0xFu) >> 1});
    }
    // Asynchronous mode: no LIN, clock output, smart card, IrDA or half duplex.
    u->CR2.clear(UsartCr2::LINEN::bits | UsartCr2::CLKEN::bits);
    u->CR3.clear(UsartCr3::SCEN::bits | UsartCr3::HDSEL::bits | UsartCr3::IREN::bits);
    u->CR1.set(UsartCr1::UE{});

    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout)
{
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0u) {
        return HAL_ERROR;
    }
    if (huart->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    huart->Lock = HAL_LOCKED;
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    const uint32_t start = HAL_GetTick(); // one budget for the whole transmission
    huart->pTxBuffPtr = pData;
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;
    huart->Lock = HAL_UNLOCKED;

    USART_TypeDef *u = huart->Instance;
    while (huart->TxXferCount > 0u) {
        if (!wait_sr(u, UsartSr::TXE::bits, start, Timeout)) {
            goto timeout;
        }
        u->DR.write(UsartDr::DR{*huart->pTxBuffPtr++});
        huart->TxXferCount = huart->TxXferCount - 1u;
    }
    if (!wait_sr(u, UsartSr::TC::bits, start, Timeout)) {
        goto timeout;
    }
    huart->gState = HAL_UART_STATE_READY;
    return HAL_OK;

timeout:
    u->CR1.clear(UsartCr1::TXEIE::bits);
    end_reception(huart);
    huart->gState = HAL_UART_STATE_READY;
    return HAL_TIMEOUT;
}

HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size)
{
    if (huart->RxState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0u) {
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

    USART_TypeDef *u = huart->Instance;
    if (huart->Init.Parity != UART_PARITY_NONE) {
        u->CR1.set(UsartCr1::PEIE{});
    }
    u->CR3.set(UsartCr3::EIE{});
    u->CR1.set(UsartCr1::RXNEIE{});
    return HAL_OK;
}

void HAL_UART_IRQHandler(UART_HandleTypeDef *huart)
{
    USART_TypeDef *u = huart->Instance;
    // Reading SR, then DR (in receive_byte), clears RXNE and the error flags.
    const uint32_t sr = u->SR.get();
    const uint32_t cr1 = u->CR1.get();
    const uint32_t cr3 = u->CR3.get();
    const auto has = [](uint32_t word, auto field) { return (word & field.m()) != 0u; };

    const bool rxne = has(sr, UsartSr::RXNE{}) && has(cr1, UsartCr1::RXNEIE{});
    const bool errors = has(sr, UsartSr::PE{}) || has(sr, UsartSr::FE{}) || has(sr, UsartSr::NF{}) ||
                        has(sr, UsartSr::ORE{});
    if (!errors) {
        if (rxne) {
            receive_byte(huart);
        }
        return;
    }

    uint32_t code = 0;
    if (has(sr, UsartSr::PE{}) && has(cr1, UsartCr1::PEIE{})) {
        code |= HAL_UART_ERROR_PE;
    }
    if (has(sr, UsartSr::NF{}) && has(cr3, UsartCr3::EIE{})) {
        code |= HAL_UART_ERROR_NE;
    }
    if (has(sr, UsartSr::FE{}) && has(cr3, UsartCr3::EIE{})) {
        code |= HAL_UART_ERROR_FE;
    }
    if (has(sr, UsartSr::ORE{}) && (has(cr1, UsartCr1::RXNEIE{}) || has(cr3, UsartCr3::EIE{}))) {
        code |= HAL_UART_ERROR_ORE;
    }
    if (code == 0u) {
        if (rxne) {
            receive_byte(huart);
        }
        return;
    }
    huart->ErrorCode = huart->ErrorCode | code;

    // The byte that waits is taken first, as a good one; its callback's re-arm
    // clears the recorded error.
    if (rxne) {
        receive_byte(huart);
    }
    if (huart->ErrorCode & HAL_UART_ERROR_ORE) {
        // An overrun still recorded (nothing was taken, or no re-arm cleared it)
        // ends the reception. With no byte waiting, a DR read after the SR read
        // above clears ORE, which would otherwise raise the interrupt again as
        // soon as anyone re-arms.
        end_reception(huart);
        if (!u->SR.any(UsartSr::RXNE::bits)) {
            (void)u->DR.get();
        }
        HAL_UART_ErrorCallback(huart);
    } else {
        // A passing error: reported, forgotten, reception goes on.
        HAL_UART_ErrorCallback(huart);
        huart->ErrorCode = HAL_UART_ERROR_NONE;
    }
}
