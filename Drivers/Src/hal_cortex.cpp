// Interrupt controller (NVIC), priority grouping and PRIMASK.
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    // The key must come with every AIRCR write; the reset request bits are written 0.
    scb().AIRCR.write(ScbAircr::VECTKEY{aircr_vectkey}, ScbAircr::PRIGROUP{PriorityGroup});
}

// Packs a pre-emption priority and a sub-priority into the device's four
// priority bits according to the grouping in force (ARMv7-M ARM, B1.5.4).
// Interrupt numbers the priority registers cover (ARMv7-M allows 240 lines;
// the device uses 97); anything else is ignored rather than written out of range.
static bool device_irq(int32_t n) { return n >= 0 && n < 240; }

static uint32_t encode_priority(uint32_t preempt, uint32_t sub) {
    const uint32_t group = scb().AIRCR.read<ScbAircr::PRIGROUP>();
    const uint32_t preempt_bits = (7u - group) > nvic_prio_bits ? nvic_prio_bits : 7u - group;
    const uint32_t sub_bits = (group + nvic_prio_bits) < 7u ? 0u : group + nvic_prio_bits - 7u;
    return ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    // The implemented bits are the top ones of each 8-bit priority.
    const uint32_t prio = encode_priority(PreemptPriority, SubPriority) << (8u - nvic_prio_bits);
    const int32_t n = IRQn;
    if (device_irq(n)) {
        const auto i = static_cast<uint32_t>(n);
        nvic().IPR[i >> 2].set(NvicIpr::PRI{i & 3u, prio});
    } else if (IRQn == SysTick_IRQn) {
        scb().SHPR3.set(ScbShpr3::PRI_15{prio});
    }
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    const int32_t n = IRQn;
    if (device_irq(n)) {
        const auto i = static_cast<uint32_t>(n);
        nvic().ISER[i >> 5].write(NvicIser::SETENA{i & 31u, 1u});
    }
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
    const int32_t n = IRQn;
    if (device_irq(n)) {
        const auto i = static_cast<uint32_t>(n);
        nvic().ICER[i >> 5].write(NvicIcer::CLRENA{i & 31u, 1u});
        // Let the write take effect before the caller relies on the line being off.
        __asm volatile("dsb\n\tisb" ::: "memory");
    }
}

extern "C" void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
extern "C" void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
