// Clock tree: HSE and main PLL, system clock switch, bus dividers, clock gates,
// regulator voltage scaling. Every wait is bounded by the millisecond tick,
// which HAL_Init has started.
#include "hal_wait.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

namespace {

constexpr uint32_t sws_hse = 1, sws_pll = 2;
constexpr uint32_t ppre_div16 = 7;

uint32_t sysclk_hz() {
    RccRegs &r = rcc();
    const uint32_t sws = r.CFGR.read<RccCfgr::SWS>();
    if (sws == sws_hse) {
        return HSE_VALUE;
    }
    if (sws != sws_pll) {
        return HSI_VALUE;
    }
    const uint32_t in = r.PLLCFGR.read<RccPllcfgr::PLLSRC>() ? HSE_VALUE : HSI_VALUE;
    const uint32_t m = r.PLLCFGR.read<RccPllcfgr::PLLM>();
    const uint32_t n = r.PLLCFGR.read<RccPllcfgr::PLLN>();
    const uint32_t p = (r.PLLCFGR.read<RccPllcfgr::PLLP>() + 1u) * 2u;
    // in * n / m exactly in 32 bits (no 64-bit division helper): with
    // in = q * m + rest, in * n / m = q * n + rest * n / m. For valid settings
    // q * n is within the VCO's 432 MHz.
    return ((in / m) * n + ((in % m) * n) / m) / p;
}

// Sets the flash wait states and checks that they took (RM0390, 3.5.1).
__attribute__((noinline)) bool set_latency(uint32_t ws) {
    flash().ACR.set(FlashAcr::LATENCY{ws});
    return flash().ACR.read<FlashAcr::LATENCY>() == ws;
}

} // namespace

// HSE on (or off) and the main PLL (re)configured. Neither may be changed
// while the processor runs on it.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
    // Only the HSE and the main PLL are provided; asking for another
    // oscillator is refused rather than silently ignored.
    if (RCC_OscInitStruct == nullptr || (RCC_OscInitStruct->OscillatorType & ~RCC_OSCILLATORTYPE_HSE) != 0u) {
        return HAL_ERROR;
    }
    const RCC_OscInitTypeDef &o = *RCC_OscInitStruct;
    RccRegs &r = rcc();
    const uint32_t sws = r.CFGR.read<RccCfgr::SWS>();

    if (o.OscillatorType & RCC_OSCILLATORTYPE_HSE) {
        const bool on = o.HSEState != RCC_HSE_OFF;
        if (sws == sws_hse || (sws == sws_pll && r.PLLCFGR.read<RccPllcfgr::PLLSRC>())) {
            if (!on) {
                return HAL_ERROR;
            }
        } else {
            // HSEBYP takes a write only while the HSE is off (RM0390 6.3.2):
            // a running HSE is stopped first when it is to go or change mode.
            const bool bypass = o.HSEState == RCC_HSE_BYPASS;
            if (r.CR.read<RccCr::HSEON>() && (!on || r.CR.read<RccCr::HSEBYP>() != bypass)) {
                r.CR.set(RccCr::HSEON{0});
                if (!hal_wait(r.CR, RccCr::HSERDY{0}, HAL_GetTick(), HSE_STARTUP_TIMEOUT)) {
                    return HAL_TIMEOUT;
                }
            }
            if (on) {
                r.CR.set(RccCr::HSEBYP{bypass});
                r.CR.set(RccCr::HSEON{});
                if (!hal_wait(r.CR, RccCr::HSERDY{}, HAL_GetTick(), HSE_STARTUP_TIMEOUT)) {
                    return HAL_TIMEOUT;
                }
            }
        }
    }

    const RCC_PLLInitTypeDef &p = o.PLL;
    if (p.PLLState != RCC_PLL_NONE) {
        if (sws == sws_pll) {
            return HAL_ERROR;
        }
        r.CR.set(RccCr::PLLON{0});
        if (!hal_wait(r.CR, RccCr::PLLRDY{0}, HAL_GetTick(), PLL_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
        if (p.PLLState == RCC_PLL_ON) {
            r.PLLCFGR.write(RccPllcfgr::PLLSRC{p.PLLSource == RCC_PLLSOURCE_HSE}, RccPllcfgr::PLLM{p.PLLM},
                            RccPllcfgr::PLLN{p.PLLN}, RccPllcfgr::PLLP{p.PLLP / 2u - 1u}, RccPllcfgr::PLLQ{p.PLLQ},
                            RccPllcfgr::PLLR{p.PLLR});
            r.CR.set(RccCr::PLLON{});
            if (!hal_wait(r.CR, RccCr::PLLRDY{}, HAL_GetTick(), PLL_TIMEOUT_VALUE)) {
                return HAL_TIMEOUT;
            }
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
    if (RCC_ClkInitStruct == nullptr) {
        return HAL_ERROR;
    }
    const RCC_ClkInitTypeDef &c = *RCC_ClkInitStruct;
    RccRegs &r = rcc();

    // More wait states before the clock gets faster.
    if (FLatency > flash().ACR.read<FlashAcr::LATENCY>() && !set_latency(FLatency)) {
        return HAL_ERROR;
    }

    if (c.ClockType & RCC_CLOCKTYPE_HCLK) {
        // Both APB buses at /16 first, so neither runs above its limit
        // while HCLK changes.
        r.CFGR.set(RccCfgr::PPRE1{ppre_div16}, RccCfgr::PPRE2{ppre_div16});
        r.CFGR.set(RccCfgr::HPRE{c.AHBCLKDivider >> RccCfgr::HPRE::pos});
    }

    if (c.ClockType & RCC_CLOCKTYPE_SYSCLK) {
        const uint32_t src = c.SYSCLKSource;
        const Bits<RccCr> ready = src == RCC_SYSCLKSOURCE_PLLCLK ? RccCr::PLLRDY::bits()
                                  : src == RCC_SYSCLKSOURCE_HSE  ? RccCr::HSERDY::bits()
                                  : src == RCC_SYSCLKSOURCE_HSI  ? RccCr::HSIRDY::bits()
                                                                 : Bits<RccCr>{0};
        if (!r.CR.any(ready)) {
            return HAL_ERROR;
        }
        r.CFGR.set(RccCfgr::SW{src});
        if (!hal_wait(r.CFGR, RccCfgr::SWS{src}, HAL_GetTick(), CLOCKSWITCH_TIMEOUT_VALUE)) {
            return HAL_TIMEOUT;
        }
    }

    // Fewer wait states only once the clock is slower.
    if (FLatency < flash().ACR.read<FlashAcr::LATENCY>() && !set_latency(FLatency)) {
        return HAL_ERROR;
    }

    // Both APB constants are PPRE1 codes in place; PPRE2 takes the same codes.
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

uint32_t HAL_RCC_GetPCLK1Freq(void) { return SystemCoreClock >> APBPrescTable[rcc().CFGR.read<RccCfgr::PPRE1>()]; }

namespace {
// Sets one enable bit and reads the register back: the clock runs before the
// caller's next access to the peripheral (RM0390, 6.3.10).
template <class R>
void gate_on(R &reg, unsigned bit) {
    reg.set(Lane<R, 1>{bit, 1u});
    (void)reg.get();
}

// Bit of each gate in its enable register, in TolvenorClockGate order.
constexpr uint8_t gate_bit[] = {
    RccAhb1enr::GPIOAEN::pos, RccAhb1enr::GPIOBEN::pos,  RccAhb1enr::GPIOCEN::pos,
    RccAhb1enr::GPIOHEN::pos, RccApb1enr::USART2EN::pos, RccApb1enr::I2C1EN::pos,
    RccApb1enr::TIM2EN::pos,  RccApb1enr::PWREN::pos,    RccApb2enr::SYSCFGEN::pos,
};
} // namespace

void HAL_RCC_ClockGateEnable(TolvenorClockGate gate) {
    if (gate > TOLVENOR_CLK_SYSCFG) {
        return;
    }
    RccRegs &r = rcc();
    const unsigned bit = gate_bit[gate];
    if (gate <= TOLVENOR_CLK_GPIOH) {
        gate_on(r.AHB1ENR, bit);
    } else if (gate <= TOLVENOR_CLK_PWR) {
        gate_on(r.APB1ENR, bit);
    } else {
        gate_on(r.APB2ENR, bit);
    }
}

void HAL_PWR_VoltageScalingConfig(uint32_t scale) {
    pwr().CR.set(PwrCr::VOS{scale >> PwrCr::VOS::pos});
    (void)pwr().CR.read<PwrCr::VOS>(); // read back: the write has reached the controller
}
