// EEPROM bank driver: byte write, byte read and whole-chip erase on one of
// eight 24-series chips (24C64 class) sharing I2C1, selected by chip id 0..7
// (the chip's A2..A0 pins).
#pragma once

#include <cstdint>
#include <cstring>

#include "my_defines.h"
#include "stm32f4xx_hal.h"

#define NCIS 8                // chips the bus can carry; chip ids 0..NCIS-1
#define TAM_EEPROM 8192       // bytes per chip
#define EEPROM_PAGE_SIZE 32   // bytes per page; page writes never cross one
#define EEPROM_BASE_ADDR 0x50 // 7-bit bus address of chip id 0

// Bus address in the 8-bit form the I2C operations take (R/W bit zero).
#define EEPROM_GET_ADDR(chip_id) ((uint16_t)((EEPROM_BASE_ADDR | ((chip_id)&0x07)) << 1))

// Bound of the acknowledge polling after a write: five times the 5 ms maximum
// write-cycle time of 24C64-class chips. A chip still refusing its address
// after that is taken as failed rather than waited for without end.
#define EEPROM_WRITE_CYCLE_TIMEOUT_MS 25U

// Time-outs of the I2C operations, in ms.
#define EEPROM_XFER_TIMEOUT_MS 100U
#define EEPROM_PROBE_TIMEOUT_MS 10U

// Each returns HAL_OK, HAL_ERROR or HAL_BUSY, never HAL_TIMEOUT.
HAL_StatusTypeDef EEPROM_writeByte(uint8_t chip_id, uint16_t mem_addr, uint8_t data);
HAL_StatusTypeDef EEPROM_readByte(uint8_t chip_id, uint16_t mem_addr, uint8_t *data);
HAL_StatusTypeDef EEPROM_eraseChip(uint8_t chip_id);
