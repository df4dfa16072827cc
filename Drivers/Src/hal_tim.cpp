// General-purpose timer as a time base with its update interrupt.
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

extern "C" {
__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef *) {}
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *) {}
}

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim) {
    if (htim == nullptr) {
        return HAL_ERROR;
    }
    if (htim->State == HAL_TIM_STATE_RESET) {
        htim->Lock = HAL_UNLOCKED;
        HAL_TIM_Base_MspInit(htim);
    }
    htim->State = HAL_TIM_STATE_BUSY;
    TIM_TypeDef *t = htim->Instance;
    const TIM_Base_InitTypeDef &c = htim->Init;
    // The Init constants are CR1 bits in place.
    t->CR1.set(TimCr1::DIR{c.CounterMode >> TimCr1::DIR::pos}, TimCr1::CMS{c.CounterMode >> TimCr1::CMS::pos},
               TimCr1::CKD{c.ClockDivision >> TimCr1::CKD::pos},
               TimCr1::ARPE{c.AutoReloadPreload >> TimCr1::ARPE::pos});
    t->ARR.write(TimArr::ARR{c.Period});
    t->PSC.write(TimPsc::PSC{c.Prescaler});
    // Load PSC now rather than at the first overflow. This sets UIF, which is
    // left set: the first interrupt comes as soon as it is enabled.
    t->EGR.write(TimEgr::UG{});
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim) {
    if (htim->State != HAL_TIM_STATE_READY) {
        return HAL_ERROR;
    }
    htim->State = HAL_TIM_STATE_BUSY;
    htim->Instance->DIER.set(TimDier::UIE{});
    htim->Instance->CR1.set(TimCr1::CEN{});
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim, TIM_ClockConfigTypeDef *sClockSourceConfig) {
    if (htim->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    // Only the internal clock is provided.
    if (sClockSourceConfig == nullptr || sClockSourceConfig->ClockSource != TIM_CLOCKSOURCE_INTERNAL) {
        return HAL_ERROR;
    }
    htim->Lock = HAL_LOCKED;
    htim->State = HAL_TIM_STATE_BUSY;
    // Slave mode off, external clock mode 2 off, no trigger: the counter runs
    // on the internal timer clock.
    htim->Instance->SMCR.set(TimSmcr::SMS{0}, TimSmcr::TS{0}, TimSmcr::ECE{0});
    htim->State = HAL_TIM_STATE_READY;
    htim->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *sMasterConfig) {
    if (htim->Lock == HAL_LOCKED) {
        return HAL_BUSY;
    }
    if (sMasterConfig == nullptr) {
        return HAL_ERROR;
    }
    htim->Lock = HAL_LOCKED;
    htim->State = HAL_TIM_STATE_BUSY;
    // The Init constants are the register bits in place (MMS in CR2, MSM in SMCR).
    htim->Instance->CR2.set(TimCr2::MMS{sMasterConfig->MasterOutputTrigger >> TimCr2::MMS::pos});
    htim->Instance->SMCR.set(TimSmcr::MSM{sMasterConfig->MasterSlaveMode >> TimSmcr::MSM::pos});
    htim->State = HAL_TIM_STATE_READY;
    htim->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim) {
    TIM_TypeDef *t = htim->Instance;
    // Only the update interrupt is ever enabled; the other sources are left alone.
    if (t->SR.read<TimSr::UIF>() && t->DIER.read<TimDier::UIE>()) {
        t->SR.clear_w0(TimSr::UIF::bits()); // clear first: an update during the callback is not lost
        HAL_TIM_PeriodElapsedCallback(htim);
    }
}
