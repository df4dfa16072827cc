// Start-up call, the millisecond tick and the busy-wait delay.
#include "hal_wait.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

extern "C" {
volatile uint32_t uwTick; // ms since HAL_Init, advanced by the SysTick handler
uint32_t uwTickPrio = 16; // SysTick priority; 16 means not yet set
uint8_t uwTickFreq = HAL_TICK_FREQ_DEFAULT;

__attribute__((weak)) void HAL_MspInit(void) {}
}

HAL_StatusTypeDef HAL_Init(void) {
    flash().ACR.set(FlashAcr::ICEN{});
    flash().ACR.set(FlashAcr::DCEN{});
    flash().ACR.set(FlashAcr::PRFTEN{});
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    (void)HAL_InitTick(TICK_INT_PRIORITY);
    HAL_MspInit();
    return HAL_OK;
}

// SysTick on the processor clock, one exception per millisecond at the current
// SystemCoreClock, with the given priority (0..15).
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
    const uint32_t reload = SystemCoreClock / (1000u / uwTickFreq) - 1u;
    if (reload > SysTickLoad::RELOAD::mask || TickPriority >= (1u << nvic_prio_bits)) {
        return HAL_ERROR;
    }
    SysTickRegs &st = systick();
    st.LOAD.write(SysTickLoad::RELOAD{reload});
    // Lowest priority while it starts, whatever the grouping; the requested one follows.
    scb().SHPR3.set(ScbShpr3::PRI_15{((1u << nvic_prio_bits) - 1u) << (8u - nvic_prio_bits)});
    st.VAL.write(SysTickVal::CURRENT{0});
    st.CTRL.write(SysTickCtrl::CLKSOURCE{}, SysTickCtrl::TICKINT{}, SysTickCtrl::ENABLE{});
    HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0);
    uwTickPrio = TickPriority;
    return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

uint32_t HAL_GetTick(void) { return uwTick; }

// Lasts more than Delay ms and at most Delay + 1: the current tick may be about
// to end, so one more is added.
void HAL_Delay(uint32_t Delay) {
    const uint32_t start = HAL_GetTick();
    uint32_t wait = Delay;
    if (wait < HAL_MAX_DELAY) {
        wait += uwTickFreq;
    }
    while (HAL_GetTick() - start < wait) {
    }
}

bool hal_deadline_passed(uint32_t start, uint32_t limit) {
    return limit != HAL_MAX_DELAY && (limit == 0u || HAL_GetTick() - start > limit);
}

bool hal_wait_bits(const volatile uint32_t &reg, uint32_t mask, uint32_t want, uint32_t start, uint32_t limit) {
    while ((reg & mask) != want) {
        if (hal_deadline_passed(start, limit)) {
            return false;
        }
    }
    return true;
}
