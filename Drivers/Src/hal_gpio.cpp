// GPIO pins: mode, output type, pull, speed, alternate function, and the
// routing of external interrupt lines (SYSCFG_EXTICRx, EXTI).
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

using namespace regs;

namespace {

// Fields of the mode word (stm32f4xx_hal_gpio.h).
constexpr uint32_t moder_of(uint32_t mode) { return mode & 3u; }
constexpr bool open_drain(uint32_t mode) { return (mode >> 4) & 1u; }
constexpr bool exti_interrupt(uint32_t mode) { return (mode >> 16) & 1u; }
constexpr bool exti_event(uint32_t mode) { return (mode >> 17) & 1u; }
constexpr bool rising(uint32_t mode) { return (mode >> 20) & 1u; }
constexpr bool falling(uint32_t mode) { return (mode >> 21) & 1u; }

constexpr uint32_t moder_output = 1, moder_af = 2, moder_analog = 3;

// EXTICR code of a port: 0 for GPIOA, 1 for GPIOB ... 7 for GPIOH.
uint32_t port_code(const GPIO_TypeDef *port)
{
    return static_cast<uint32_t>((reinterpret_cast<std::uintptr_t>(port) - addr::gpioa) / addr::gpio_stride);
}

} // namespace

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init)
{
    const GPIO_InitTypeDef &c = *GPIO_Init;
    const uint32_t moder = moder_of(c.Mode);
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (!(c.Pin & (1u << pin))) {
            continue;
        }
        if (moder == moder_output || moder == moder_af) {
            GPIOx->OSPEEDR.set(GpioOspeedr::OSPEED{pin, c.Speed});
            GPIOx->OTYPER.set(GpioOtyper::OT{pin, open_drain(c.Mode)});
        }
        if (moder != moder_analog) {
            GPIOx->PUPDR.set(GpioPupdr::PUPD{pin, c.Pull});
        }
        if (moder == moder_af) {
            GPIOx->AFR[pin >> 3].set(GpioAfr::AF{pin & 7u, c.Alternate});
        }
        GPIOx->MODER.set(GpioModer::MODE{pin, moder});

        if (exti_interrupt(c.Mode) || exti_event(c.Mode)) {
            if (!rcc().APB2ENR.read<RccApb2enr::SYSCFGEN>()) {
                __HAL_RCC_SYSCFG_CLK_ENABLE(); // EXTICR is lost without its clock
            }
            syscfg().EXTICR[pin >> 2].set(SyscfgExticr::EXTI{pin & 3u, port_code(GPIOx)});
            ExtiRegs &e = exti();
            e.RTSR.set(ExtiRtsr::TR{pin, rising(c.Mode)});
            e.FTSR.set(ExtiFtsr::TR{pin, falling(c.Mode)});
            e.EMR.set(ExtiEmr::MR{pin, exti_event(c.Mode)});
            e.IMR.set(ExtiImr::MR{pin, exti_interrupt(c.Mode)});
        }
    }
}

void HAL_GPIO_DeInit(GPIO_TypeDef *GPIOx, uint32_t GPIO_Pin)
{
    for (uint32_t pin = 0; pin < 16; ++pin) {
        if (!(GPIO_Pin & (1u << pin))) {
            continue;
        }
        // The line's set-up belongs to this pin only if the line is routed here.
        SyscfgExticr &cr = syscfg().EXTICR[pin >> 2];
        if (cr.read(SyscfgExticr::EXTI{pin & 3u}) == port_code(GPIOx)) {
            ExtiRegs &e = exti();
            e.IMR.set(ExtiImr::MR{pin, 0});
            e.EMR.set(ExtiEmr::MR{pin, 0});
            e.RTSR.set(ExtiRtsr::TR{pin, 0});
            e.FTSR.set(ExtiFtsr::TR{pin, 0});
            cr.set(SyscfgExticr::EXTI{pin & 3u, 0});
        }
        GPIOx->MODER.set(GpioModer::MODE{pin, 0});
        GPIOx->AFR[pin >> 3].set(GpioAfr::AF{pin & 7u, 0});
        GPIOx->PUPDR.set(GpioPupdr::PUPD{pin, 0});
        GPIOx->OTYPER.set(GpioOtyper::OT{pin, 0});
        GPIOx->OSPEEDR.set(GpioOspeedr::OSPEED{pin, 0});
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->IDR.read<GpioIdr::ID>() & GPIO_Pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

// Through BSRR: one write, no other pin of the port is touched.
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState)
{
    if (PinState != GPIO_PIN_RESET) {
        GPIOx->BSRR.write(GpioBsrr::BS{GPIO_Pin});
    } else {
        GPIOx->BSRR.write(GpioBsrr::BR{GPIO_Pin});
    }
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin)
{
    const uint32_t odr = GPIOx->ODR.read<GpioOdr::OD>();
    GPIOx->BSRR.write(GpioBsrr::BR{odr & GPIO_Pin}, GpioBsrr::BS{~odr & GPIO_Pin});
}
