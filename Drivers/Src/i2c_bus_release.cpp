// Freeing the I2C bus by hand. A slave cut off in the middle of a byte it
// sends keeps SDA low until it has clocked out the rest of that byte and the
// acknowledge bit; the master can then neither START nor STOP. Clocking SCL as
// a plain output until SDA goes high, then a STOP, puts every slave back to
// idle (UM10204, 3.1.16). The peripheral itself is then reset (SWRST) and
// programmed again, which also clears a BUSY flag it may hold on its own.
#include "i2c_bus_release.h"

#include "hal_i2c.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

namespace {

// The board's wiring of I2C1 (stm32f4xx_hal_conf.h).
GPIO_TypeDef *const port = I2C1_BUS_PORT;
constexpr uint16_t scl = I2C1_SCL_PIN;
constexpr uint16_t sda = I2C1_SDA_PIN;
constexpr uint32_t max_pulses = 9; // a byte's remaining bits and its acknowledge

// At least 5 us, half a 100 kHz clock period and more than the 4.7 us
// minimum SCL low time, at any system clock: the loop takes two or more
// cycles a turn.
void half_bit() {
    for (uint32_t n = SystemCoreClock / 400000u; n != 0u; --n) {
        __asm volatile("");
    }
}

void pins(uint32_t mode, uint32_t alternate) {
    GPIO_InitTypeDef io = {};
    io.Pin = scl | sda;
    io.Mode = mode;
    io.Pull = GPIO_NOPULL;
    io.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    io.Alternate = alternate;
    HAL_GPIO_Init(port, &io);
}

void level(uint16_t pin, GPIO_PinState s) {
    HAL_GPIO_WritePin(port, pin, s);
    half_bit();
}

// Releases SCL; a slave may stretch it, for up to about 1 ms.
void scl_high() {
    HAL_GPIO_WritePin(port, scl, GPIO_PIN_SET);
    const uint32_t start = HAL_GetTick();
    while (HAL_GPIO_ReadPin(port, scl) == GPIO_PIN_RESET && HAL_GetTick() - start <= 1u) {
    }
    half_bit();
}

} // namespace

void i2c_release_bus(I2C_HandleTypeDef *hi2c) {
    if (hi2c->Instance == I2C1) {
        hi2c->Instance->CR1.set(regs::I2cCr1::PE{0});     // the peripheral lets go of both lines
        HAL_GPIO_WritePin(port, scl | sda, GPIO_PIN_SET); // released before they become outputs
        pins(GPIO_MODE_OUTPUT_OD, 0);
        half_bit();
        for (uint32_t n = 0; n < max_pulses && HAL_GPIO_ReadPin(port, sda) == GPIO_PIN_RESET; ++n) {
            level(scl, GPIO_PIN_RESET);
            scl_high();
        }
        // STOP: SDA rises while SCL is high.
        level(scl, GPIO_PIN_RESET);
        level(sda, GPIO_PIN_RESET);
        scl_high();
        level(sda, GPIO_PIN_SET);
        pins(GPIO_MODE_AF_OD, I2C1_BUS_ALTERNATE);
    }
    (void)i2c_program(hi2c); // same settings as accepted by HAL_I2C_Init
}
