// Clock tree: HSE and main PLL, system clock switch, bus dividers, clock gates,
// regulator voltage scaling. Every wait is bounded by the millisecond tick,
// which HAL_Init has started.
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

namespace {

constexpr uint32_t sws_hsi = 0, sws_hse = 1, sws_pll = 2;

// True once more than `limit` ms have passed since `start`.
bool late(uint32_t start, uint32_t limit) { return HAL_GetTick() - start > limit; }

// Waits until bit `b` of RCC_CR reads `on`, at most `limit` ms.
bool wait_cr(Bits<RccCr> b, bool on, uint32_t limit)
{
    const uint32_t start = HAL_GetTick();
    while (rcc().CR.any(b) != on) {
        if (late(start, limit)) {
            return false;
        }
    }
    return true;
}

uint32_t sysclk_hz()
{
    RccRegs &r = rcc();
    switch (r.CFGR.read<RccCfgr::SWS>()) {
    case sws_hse:
        return HSE_VALUE;
    case sws_pll: {
        const uint32_t in = r.PLLCFGR.read<RccPllcfgr::PLLSRC>() ? HSE_VALUE : HSI_VALUE;
        const uint32_t m = r.PLLCFGR.read<RccPllcfgr::PLLM>();
        const uint32_t n = r.PLLCFGR.read<RccPllcfgr::PLLN>();
        const uint32_t p = (r.PLLCFGR.read<RccPllcfgr::PLLP>() + 1u) * 2u;
        // in * n / m exactly, in 32 bits: in = q*m + rest, so in*n/m = q*n + rest*n/m.
        // Valid settings keep q*n within the VCO's 432 MHz.
        const uint32_t vco = (in / m) * n + ((in % m) * n) / m;
        return vco / p;
    }
    default:
        return HSI_VALUE;
    }
}

// Raises or lowers the flash wait states and checks that they took.
bool set_latency(uint32_t ws)
{
    flash().ACR.set(FlashAcr::LATENCY{ws});
    return flash().ACR.read<FlashAcr::LATENCY>() == ws;
}

} // namespace

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct)
{
    if (RCC_OscInitStruct == nullptr) {
        return HAL_ERROR;
    }
    const RCC_OscInitTypeDef &o = *RCC_OscInitStruct;
    RccRegs &r = rcc();
    const uint32_t sws = r.CFGR.read<RccCfgr::SWS>();
    const bool pll_is_sysclk = sws == sws_pll;

    if (o.OscillatorType & RCC_OSCILLATORTYPE_HSE) {
        const bool hse_in_use =
            sws == sws_hse || (pll_is_sysclk && r.PLLCFGR.read<RccPllcfgr::PLLSRC>() != 0);
        if (hse_in_use) {
            // The clock we run on cannot be stopped or reconfigured.
            if (o.HSEState == RCC_HSE_OFF) {
                return HAL_ERROR;
            }
        } else {
            r.CR.clear(RccCr::HSEON::bits);
            if (!wait_cr(RccCr::HSERDY::bits, false, HSE_STARTUP_TIMEOUT)) {
                return HAL_TIMEOUT;
            }
            if (o.HSEState != RCC_HSE_OFF) {
                r.CR.set(RccCr::HSEBYP{o.HSEState == RCC_HSE_BYPASS ? 1u : 0u});
                r.CR.set(RccCr::HSEON{});
                if (!wait_cr(RccCr::HSERDY::bits, true, HSE_STARTUP_TIMEOUT)) {
                    return HAL_TIMEOUT;
                }
            }
        }
    }

    const RCC_PLLInitTypeDef &p = o.PLL;
    if (p.PLLState != RCC_PLL_NONE) {
        if (pll_is_sysclk) {
            return HAL_ERROR; // never reprogram the PLL that clocks the processor
        }
        r.CR.clear(RccCr::PLLON::bits);
        if (!wait_cr(RccCr::PLLRDY::bits, false, PLL_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
        if (p.PLLState == RCC_PLL_ON) {
            // Ranges of RM0390, 6.3.2; P is 2, 4, 6 or 8.
            if (p.PLLM < 2 || p.PLLM > 63 || p.PLLN < 50 || p.PLLN > 432 || p.PLLP < 2 || p.PLLP > 8 ||
                (p.PLLP & 1u) || p.PLLQ < 2 || p.PLLQ > 15 || p.PLLR < 2 || p.PLLR > 7) {
                return HAL_ERROR;
            }
            r.PLLCFGR.write(RccPllcfgr::PLLSRC{p.PLLSource == RCC_PLLSOURCE_HSE ? 1u : 0u},
                            RccPllcfgr::PLLM{p.PLLM}, RccPllcfgr::PLLN{p.PLLN},
                            RccPllcfgr::PLLP{p.PLLP / 2u - 1u}, RccPllcfgr::PLLQ{p.PLLQ},
                            RccPllcfgr::PLLR{p.PLLR});
            r.CR.set(RccCr::PLLON{});
            if (!wait_cr(RccCr::PLLRDY::bits, true, PLL_TIMEOUT_VALUE)) {
                return HAL_TIMEOUT;
            }
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency)
{
    if (RCC_ClkInitStruct == nullptr || FLatency > FlashAcr::LATENCY::mask) {
        return HAL_ERROR;
    }
    const RCC_ClkInitTypeDef &c = *RCC_ClkInitStruct;
    RccRegs &r = rcc();

    // More wait states before the clock gets faster (RM0390, 3.5.1).
    if (FLatency > flash().ACR.read<FlashAcr::LATENCY>() && !set_latency(FLatency)) {
        return HAL_ERROR;
    }

    if (c.ClockType & RCC_CLOCKTYPE_HCLK) {
        // APB at /16 first, so no bus runs above its limit while HCLK changes.
        if (c.ClockType & RCC_CLOCKTYPE_PCLK1) {
            r.CFGR.set(RccCfgr::PPRE1{7u});
        }
        if (c.ClockType & RCC_CLOCKTYPE_PCLK2) {
            r.CFGR.set(RccCfgr::PPRE2{7u});
        }
        r.CFGR.set(RccCfgr::HPRE{c.AHBCLKDivider >> RccCfgr::HPRE::pos});
    }

    if (c.ClockType & RCC_CLOCKTYPE_SYSCLK) {
        const uint32_t src = c.SYSCLKSource;
        const Bits<RccCr> ready = src == RCC_SYSCLKSOURCE_PLLCLK ? RccCr::PLLRDY::bits
                                  : src == RCC_SYSCLKSOURCE_HSE  ? RccCr::HSERDY::bits
                                  : src == RCC_SYSCLKSOURCE_HSI  ? RccCr::HSIRDY::bits
                                                                 : Bits<RccCr>{0};
        if (!r.CR.any(ready)) {
            return HAL_ERROR;
        }
        r.CFGR.set(RccCfgr::SW{src});
        const uint32_t start = HAL_GetTick();
        while (r.CFGR.read<RccCfgr::SWS>() != src) {
            if (late(start, CLOCKSWITCH_TIMEOUT_VALUE)) {
                return HAL_TIMEOUT;
            }
        }
    }

    // Fewer wait states only once the clock is slower.
    if (FLatency < flash().ACR.read<FlashAcr::LATENCY>() && !set_latency(FLatency)) {
        return HAL_ERROR;
    }

    // The APB divider constants are PPRE1 codes in place; PPRE2 takes the same code.
    if (c.ClockType & RCC_CLOCKTYPE_PCLK1) {
        r.CFGR.set(RccCfgr::PPRE1{c.APB1CLKDivider >> RccCfgr::PPRE1::pos});
    }
    if (c.ClockType & RCC_CLOCKTYPE_PCLK2) {
        r.CFGR.set(RccCfgr::PPRE2{c.APB2CLKDivider >> RccCfgr::PPRE1::pos});
    }

    SystemCoreClock = sysclk_hz() >> AHBPrescTable[r.CFGR.read<RccCfgr::HPRE>()];
    (void)HAL_InitTick(uwTickPrio);
    return HAL_OK;
}

uint32_t HAL_RCC_GetPCLK1Freq(void)
{
    return SystemCoreClock >> APBPrescTable[rcc().CFGR.read<RccCfgr::PPRE1>()];
}

void HAL_RCC_ClockGateEnable(TolvenorClockGate gate)
{
    // Set the bit, then read the register back: the clock is running before
    // the caller's next access to the peripheral (RM0390, 6.3.10).
    RccRegs &r = rcc();
    switch (gate) {
    case TOLVENOR_CLK_GPIOA: r.AHB1ENR.set(RccAhb1enr::GPIOAEN{}); (void)r.AHB1ENR.get(); break;
    case TOLVENOR_CLK_GPIOB: r.AHB1ENR.set(RccAhb1enr::GPIOBEN{}); (void)r.AHB1ENR.get(); break;
    case TOLVENOR_CLK_GPIOC: r.AHB1ENR.set(RccAhb1enr::GPIOCEN{}); (void)r.AHB1ENR.get(); break;
    case TOLVENOR_CLK_GPIOH: r.AHB1ENR.set(RccAhb1enr::GPIOHEN{}); (void)r.AHB1ENR.get(); break;
    case TOLVENOR_CLK_USART2: r.APB1ENR.set(RccApb1enr::USART2EN{}); (void)r.APB1ENR.get(); break;
    case TOLVENOR_CLK_I2C1: r.APB1ENR.set(RccApb1enr::I2C1EN{}); (void)r.APB1ENR.get(); break;
    case TOLVENOR_CLK_TIM2: r.APB1ENR.set(RccApb1enr::TIM2EN{}); (void)r.APB1ENR.get(); break;
    case TOLVENOR_CLK_PWR: r.APB1ENR.set(RccApb1enr::PWREN{}); (void)r.APB1ENR.get(); break;
    case TOLVENOR_CLK_SYSCFG: r.APB2ENR.set(RccApb2enr::SYSCFGEN{}); (void)r.APB2ENR.get(); break;
    }
}

void HAL_PWR_VoltageScalingConfig(uint32_t scale)
{
    pwr().CR.set(PwrCr::VOS{scale >> PwrCr::VOS::pos});
    (void)pwr().CR.read<PwrCr::VOS>(); // read back: the write has reached the controller
}
