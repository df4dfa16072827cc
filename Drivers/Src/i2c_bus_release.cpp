// Freeing the I2C bus by hand. A slave cut off in the middle of a byte it
// sends keeps SDA low until it has clocked out the rest of that byte and the
// acknowledge bit; the master can then neither START nor STOP. Clocking SCL as
// a plain output until SDA goes high, then a STOP, puts every slave back to
// idle (UM10204, 3.1.16). The peripheral itself is then reset (SWRST) and
// programmed again, which also clears a BUSY flag it may hold on its own.
#include "i2c_bus_release.h"
#include "stm32f446_regs.h"
#include "stm32f4xx_hal.h"

namespace {

constexpr uint32_t max_pulses = 9; // a byte's remaining bits and its acknowledge

// At least 5 us, half a 100 kHz clock period and more than the 4.7 us
// minimum SCL low time, at any system clock: the loop takes two or more
// cycles a turn.
void half_bit()
{
    for (uint32_t n = SystemCoreClock / 400000u; n != 0u; --n) {
        __asm volatile("");
    }
}

void pins(const I2C_BusPinsTypeDef &bus, uint32_t mode, uint32_t alternate)
{
    GPIO_InitTypeDef io = {};
    io.Pin = bus.Scl | bus.Sda;
    io.Mode = mode;
    io.Pull = GPIO_NOPULL;
    io.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    io.Alternate = alternate;
    HAL_GPIO_Init(bus.Port, &io);
}

void level(const I2C_BusPinsTypeDef &bus, uint16_t pin, GPIO_PinState s)
{
    HAL_GPIO_WritePin(bus.Port, pin, s);
    half_bit();
}

// Releases SCL; a slave may stretch it, for up to about 1 ms.
void scl_high(const I2C_BusPinsTypeDef &bus)
{
    HAL_GPIO_WritePin(bus.Port, bus.Scl, GPIO_PIN_SET);
    const uint32_t start = HAL_GetTick();
    while (HAL_GPIO_ReadPin(bus.Port, bus.Scl) == GPIO_PIN_RESET && HAL_GetTick() - start <= 1u) {
    }
    half_bit();
}

} // namespace

void i2c_release_bus(I2C_HandleTypeDef *hi2c)
{
    // The lines come from the board (HAL_I2C_MspBusPins).
    const I2C_BusPinsTypeDef bus = HAL_I2C_MspBusPins(hi2c->Instance);
    if (bus.Port != nullptr) {
        hi2c->Instance->CR1.set(regs::I2cCr1::PE{0});                // the peripheral lets go of both lines
        HAL_GPIO_WritePin(bus.Port, bus.Scl | bus.Sda, GPIO_PIN_SET); // released before they become outputs
        pins(bus, GPIO_MODE_OUTPUT_OD, 0);
        half_bit();
        for (uint32_t n = 0; n < max_pulses && HAL_GPIO_ReadPin(bus.Port, bus.Sda) == GPIO_PIN_RESET; ++n) {
            level(bus, bus.Scl, GPIO_PIN_RESET);
            scl_high(bus);
        }
        // STOP: SDA rises while SCL is high.
        level(bus, bus.Scl, GPIO_PIN_RESET);
        level(bus, bus.Sda, GPIO_PIN_RESET);
        scl_high(bus);
        level(bus, bus.Sda, GPIO_PIN_SET);
        pins(bus, GPIO_MODE_AF_OD, bus.Alternate);
    }
    (void)i2c_program(hi2c); // same settings as accepted by HAL_I2C_Init
}
