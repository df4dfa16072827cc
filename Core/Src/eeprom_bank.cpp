// EEPROM bank driver over the I2C1 memory operations of the driver library.
// Every write is followed by acknowledge polling: the chip refuses its address
// while its internal write cycle runs, so the first acknowledged probe marks
// the end of the cycle and the next call never meets a busy chip.
#include "eeprom_bank.h"

extern I2C_HandleTypeDef hi2c1;

// Probes the chip until it acknowledges its address again. Gives up with
// HAL_ERROR once EEPROM_WRITE_CYCLE_TIMEOUT_MS ticks have passed since the
// write transfer ended without an acknowledged probe.
static HAL_StatusTypeDef aguarda_fim_gravacao(uint16_t dev_addr) {
    const uint32_t inicio = HAL_GetTick();
    while (HAL_I2C_IsDeviceReady(&hi2c1, dev_addr, 1, EEPROM_PROBE_TIMEOUT_MS) != HAL_OK) {
        if (HAL_GetTick() - inicio >= EEPROM_WRITE_CYCLE_TIMEOUT_MS) {
            return HAL_ERROR;
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef EEPROM_writeByte(uint8_t chip_id, uint16_t mem_addr, uint8_t data) {
    if (chip_id >= NCIS) {
        return HAL_ERROR;
    }
    const uint16_t dev_addr = EEPROM_GET_ADDR(chip_id);
    HAL_StatusTypeDef status =
        HAL_I2C_Mem_Write(&hi2c1, dev_addr, mem_addr, I2C_MEMADD_SIZE_16BIT, &data, 1, EEPROM_XFER_TIMEOUT_MS);
    if (status == HAL_OK) {
        status = aguarda_fim_gravacao(dev_addr);
    }
    return status;
}

HAL_StatusTypeDef EEPROM_readByte(uint8_t chip_id, uint16_t mem_addr, uint8_t *data) {
    if (chip_id >= NCIS || data == nullptr) {
        return HAL_ERROR;
    }
    const uint16_t dev_addr = EEPROM_GET_ADDR(chip_id);
    return HAL_I2C_Mem_Read(&hi2c1, dev_addr, mem_addr, I2C_MEMADD_SIZE_16BIT, data, 1, EEPROM_XFER_TIMEOUT_MS);
}

// Whole pages from page starts, so no transfer crosses a page boundary and
// the chip needs 256 write cycles instead of 8192.
HAL_StatusTypeDef EEPROM_eraseChip(uint8_t chip_id) {
    if (chip_id >= NCIS) {
        return HAL_ERROR;
    }
    const uint16_t dev_addr = EEPROM_GET_ADDR(chip_id);
    uint8_t blank_page[EEPROM_PAGE_SIZE];
    memset(blank_page, 0xFF, sizeof blank_page);

    for (uint32_t addr = 0; addr < TAM_EEPROM; addr += EEPROM_PAGE_SIZE) {
        HAL_StatusTypeDef status =
            HAL_I2C_Mem_Write(&hi2c1, dev_addr, static_cast<uint16_t>(addr), I2C_MEMADD_SIZE_16BIT, blank_page,
                              EEPROM_PAGE_SIZE, EEPROM_XFER_TIMEOUT_MS);
        if (status != HAL_OK) {
            return status;
        }
        status = aguarda_fim_gravacao(dev_addr);
        if (status != HAL_OK) {
            return status;
        }
    }
    return HAL_OK;
}
