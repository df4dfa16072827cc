// The rest of the driver library's API: interrupts, pins, clocks, timer.
// Each call is recorded; none touches the I2C bus or the serial line.
#include "world.h"

using hal_double::detail::note_call;
using hal_double::detail::world;

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    note_call("HAL_NVIC_SetPriorityGrouping");
    (void)PriorityGroup;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
    note_call("HAL_NVIC_SetPriority");
    (void)IRQn;
    (void)PreemptPriority;
    (void)SubPriority;
}

// The flag is stored before servicing because deliverable() reads it. A UART byte or error that
// was waiting while the line was off is handled inside this call.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
    note_call("HAL_NVIC_EnableIRQ");
    world().irq_enabled[IRQn] = true;
    hal_double::detail::service_uart_interrupts();
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
    note_call("HAL_NVIC_DisableIRQ");
    // A stored false is not the same as no entry: deliverable() holds USART2 back only on an
    // explicit false, and treats a line nobody has configured as enabled.
    world().irq_enabled[IRQn] = false;
}

// Masking only postpones delivery. Received bytes and flagged errors stay in their UartLine until
// __enable_irq services them.
extern "C" void __disable_irq(void) { world().primask = true; }

extern "C" void __enable_irq(void) {
    world().primask = false;
    // Must follow the clearing of primask, since deliverable() refuses while it is set.
    hal_double::detail::service_uart_interrupts();
}

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
    note_call("HAL_GPIO_Init");
    (void)GPIOx;
    (void)GPIO_Init;
}

void HAL_GPIO_DeInit(GPIO_TypeDef *GPIOx, uint32_t GPIO_Pin) {
    note_call("HAL_GPIO_DeInit");
    // GPIO_Pin is a mask that may name several pins. With 0x0021 the entries for 0x0001 and 0x0020
    // are erased, after which pin_state() reports both as GPIO_PIN_RESET.
    for (std::uint16_t bit = 0; bit < 16; bit++) {
        if ((GPIO_Pin >> bit) & 1U) {
            world().pins.erase({GPIOx, static_cast<std::uint16_t>(1U << bit)});
        }
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    return hal_double::pin_state(GPIOx, GPIO_Pin);
}

void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
    note_call("HAL_GPIO_WritePin");
    for (std::uint16_t bit = 0; bit < 16; bit++) {
        if ((GPIO_Pin >> bit) & 1U) {
            // One entry per single-bit key, because pin_state() looks a pin up by its exact value.
            world().pins[{GPIOx, static_cast<std::uint16_t>(1U << bit)}] = PinState;
        }
    }
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    note_call("HAL_GPIO_TogglePin");
    for (std::uint16_t bit = 0; bit < 16; bit++) {
        if ((GPIO_Pin >> bit) & 1U) {
            const std::uint16_t pin = static_cast<std::uint16_t>(1U << bit);
            // A pin without an entry is created here as zero, which is GPIO_PIN_RESET, so its
            // first toggle gives GPIO_PIN_SET. This agrees with the default of pin_state().
            auto &state = world().pins[{GPIOx, pin}];
            state = state == GPIO_PIN_SET ? GPIO_PIN_RESET : GPIO_PIN_SET;
        }
    }
}

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
    (void)RCC_OscInitStruct;
    return note_call("HAL_RCC_OscConfig");
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
    (void)RCC_ClkInitStruct;
    (void)FLatency;
    return note_call("HAL_RCC_ClockConfig");
}

uint32_t HAL_RCC_GetPCLK1Freq(void) { return world().pclk1; }

void HAL_RCC_ClockGateEnable(TolvenorClockGate gate) {
    (void)gate;
    note_call("HAL_RCC_ClockGateEnable");
}

void HAL_PWR_VoltageScalingConfig(uint32_t scale) {
    (void)scale;
    note_call("HAL_PWR_VoltageScalingConfig");
}

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim) {
    const HAL_StatusTypeDef forced = note_call("HAL_TIM_Base_Init");
    // The null check comes after recording and before the forced status: a null handle is logged
    // and gets HAL_ERROR whatever status was forced.
    if (htim == nullptr) {
        return HAL_ERROR;
    }
    if (forced != HAL_OK) {
        return forced;
    }
    // The MSP hook runs only for a handle still in the reset state. Initialising a ready timer
    // again skips it.
    if (htim->State == HAL_TIM_STATE_RESET) {
        htim->Lock = HAL_UNLOCKED;
        HAL_TIM_Base_MspInit(htim);
    }
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim) {
    const HAL_StatusTypeDef forced = note_call("HAL_TIM_Base_Start_IT");
    // HAL_TIM_Base_Init must have made the handle ready. Starting does not change State, so a
    // second start is accepted too, and the set still holds the timer once.
    if (htim == nullptr || htim->State != HAL_TIM_STATE_READY) {
        return HAL_ERROR;
    }
    // With a failure forced, the timer is not added, so HAL_TIM_IRQHandler raises no callback for
    // it.
    if (forced == HAL_OK) {
        world().running_timers.insert(htim);
    }
    return forced;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim, TIM_ClockConfigTypeDef *sClockSourceConfig) {
    (void)htim;
    (void)sClockSourceConfig;
    return note_call("HAL_TIM_ConfigClockSource");
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *sMasterConfig) {
    (void)htim;
    (void)sMasterConfig;
    return note_call("HAL_TIMEx_MasterConfigSynchronization");
}

// An update event is due whenever the test calls this: the double keeps no
// counter of its own.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef *htim) {
    if (world().running_timers.contains(htim)) {
        HAL_TIM_PeriodElapsedCallback(htim);
    }
}

namespace hal_double {

bool primask() { return detail::world().primask; }

std::optional<bool> irq_enabled(IRQn_Type irq) {
    const auto &m = detail::world().irq_enabled;
    const auto it = m.find(irq);
    // Empty means the line was neither enabled nor disabled since the last reset, so a test can
    // tell that from an explicit disable.
    return it == m.end() ? std::nullopt : std::optional<bool>(it->second);
}

void on_irq(IRQn_Type irq, std::function<void()> handler) { detail::world().irq_handlers[irq] = std::move(handler); }

GPIO_PinState pin_state(GPIO_TypeDef *port, std::uint16_t pin) {
    const auto &m = detail::world().pins;
    const auto it = m.find({port, pin});
    // Uses find() rather than indexing, so asking about a pin does not create an entry.
    return it == m.end() ? GPIO_PIN_RESET : it->second;
}

} // namespace hal_double
