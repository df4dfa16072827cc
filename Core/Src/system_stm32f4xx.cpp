// Core set-up that must run before any C++ code: floating-point access, and
// the clock variables the driver library keeps up to date.
#include <cstdint>

#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h" // declares the clock variables with C linkage

extern "C" {

// HCLK in Hz: the 16 MHz internal oscillator until the clock set-up switches
// to the PLL and recomputes it.
uint32_t SystemCoreClock = 16000000;

// Right shift from SYSCLK to HCLK for each 4-bit HPRE value, and from HCLK to
// PCLKx for each 3-bit PPREx value (RM0390 6.3.3).
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

// Called by Reset_Handler before the constructors and main: the firmware is
// built for hard float, and any FPU instruction faults until CP10 and CP11
// are granted (they must be set alike). The vector table stays where the boot
// put it and the clocks stay on the internal oscillator.
void SystemInit(void) {
    constexpr std::uint32_t acesso_total = 3;
    regs::scb().CPACR.set(regs::ScbCpacr::CP10{acesso_total}, regs::ScbCpacr::CP11{acesso_total});
    // The new access applies once the write has completed and the pipeline
    // is refetched (PM0214 4.6.1).
    __asm volatile("dsb\n\tisb" ::: "memory");
}

} // extern "C"
