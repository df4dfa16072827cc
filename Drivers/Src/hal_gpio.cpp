// GPIO pins: mode, output type, pull, speed, alternate function, and the
// routing of external interrupt lines (SYSCFG_EXTICRx, EXTI).
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

namespace {

// Fields of the mode word (stm32f4xx_hal_gpio.h).
constexpr uint32_t moder_of(uint32_t mode) { return mode & 3u; }
constexpr uint32_t open_drain(uint32_t mode) { return (mode >> 4) & 1u; }
constexpr uint32_t exti_interrupt(uint32_t mode) { return (mode >> 16) & 1u; }
constexpr uint32_t exti_event(uint32_t mode) { return (mode >> 17) & 1u; }
constexpr uint32_t rising(uint32_t mode) { return (mode >> 20) & 1u; }
constexpr uint32_t falling(uint32_t mode) { return (mode >> 21) & 1u; }

constexpr uint32_t moder_output = 1, moder_af = 2, moder_analog = 3;

// EXTICR code of a port: 0 for GPIOA, 1 for GPIOB ... 7 for GPIOH.
uint32_t port_code(const GPIO_TypeDef *port) {
    return static_cast<uint32_t>((reinterpret_cast<std::uintptr_t>(port) - addr::gpioa) / addr::gpio_stride);
}

// One pin's configuration. Speed and output type matter only for outputs
// and alternate functions, the pull not for analog pins, the alternate
// function only in that mode; `all` writes every field (back to reset).
void configure(GPIO_TypeDef *g, uint32_t pin, uint32_t moder, uint32_t od, uint32_t speed, uint32_t pull, uint32_t af,
               bool all) {
    if (all || moder == moder_output || moder == moder_af) {
        g->OSPEEDR.set(GpioOspeedr::OSPEEDR{pin, speed});
        g->OTYPER.set(GpioOtyper::OT{pin, od});
    }
    if (all || moder != moder_analog) {
        g->PUPDR.set(GpioPupdr::PUPDR{pin, pull});
    }
    if (all || moder == moder_af) {
        g->AFR[pin >> 3].set(GpioAfr::AF{pin & 7u, af});
    }
    g->MODER.set(GpioModer::MODER{pin, moder});
}

} // namespace

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
    const GPIO_InitTypeDef &c = *GPIO_Init;
    const bool line = exti_interrupt(c.Mode) || exti_event(c.Mode);
    if (line && !rcc().APB2ENR.read<RccApb2enr::SYSCFGEN>()) {
        __HAL_RCC_SYSCFG_CLK_ENABLE(); // EXTICR would ignore writes without its clock
    }
    ExtiRegs &e = exti();
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (!(c.Pin & (1u << pin))) {
            continue;
        }
        configure(GPIOx, pin, moder_of(c.Mode), open_drain(c.Mode), c.Speed, c.Pull, c.Alternate, false);
        if (line) {
            syscfg().EXTICR[pin >> 2].set(SyscfgExticr::EXTI{pin & 3u, port_code(GPIOx)});
            e.RTSR.set(ExtiRtsr::TR{pin, rising(c.Mode)});
            e.FTSR.set(ExtiFtsr::TR{pin, falling(c.Mode)});
            e.EMR.set(ExtiEmr::MR{pin, exti_event(c.Mode)});
            e.IMR.set(ExtiImr::MR{pin, exti_interrupt(c.Mode)});
        }
    }
}

// Back to the reset configuration: input, no pull, push-pull, low speed, AF0.
void HAL_GPIO_DeInit(GPIO_TypeDef *GPIOx, uint32_t GPIO_Pin) {
    ExtiRegs &e = exti();
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (!(GPIO_Pin & (1u << pin))) {
            continue;
        }
        // The line's set-up belongs to this pin only if the line is routed here.
        SyscfgExticr &cr = syscfg().EXTICR[pin >> 2];
        if (cr.read(SyscfgExticr::EXTI{pin & 3u}) == port_code(GPIOx)) {
            e.IMR.set(ExtiImr::MR{pin, 0});
            e.EMR.set(ExtiEmr::MR{pin, 0});
            e.RTSR.set(ExtiRtsr::TR{pin, 0});
            e.FTSR.set(ExtiFtsr::TR{pin, 0});
            cr.set(SyscfgExticr::EXTI{pin & 3u, 0});
        }
        configure(GPIOx, pin, 0, 0, 0, 0, 0, true);
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    return (GPIOx->IDR.read<GpioIdr::IDR>() & GPIO_Pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

// Through BSRR: one write, no other pin of the port is touched.
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState) {
    if (PinState != GPIO_PIN_RESET) {
        GPIOx->BSRR.write(GpioBsrr::BS{GPIO_Pin});
    } else {
        GPIOx->BSRR.write(GpioBsrr::BR{GPIO_Pin});
    }
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
    const uint32_t odr = GPIOx->ODR.read<GpioOdr::ODR>();
    GPIOx->BSRR.write(GpioBsrr::BR{odr & GPIO_Pin}, GpioBsrr::BS{~odr & GPIO_Pin});
}
