// The serial console's dialogue: the main menu and the state machine fed one
// received character at a time by the main loop.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal.h"

// State of the dialogue (kept between characters).
extern uint8_t maq_est;                // 0 menu choice, 1 bank choice, 2 address entry, 3 data entry
extern uint8_t opcao;                  // operation under way: 0 none .. 6 dump end address
extern uint8_t banco;                  // selected bank 0..7; NCIS (8) while none is selected
extern uint16_t endereco;              // last address entered, the default of an empty entry
extern uint8_t dado;                   // data byte of the latest write
extern uint8_t end1, end2, end3, end4; // address digits as typed ('0'..'9'), 0 = empty
extern uint16_t end_ini;               // first address of a dump
extern uint16_t end_final;             // last address of a dump, inclusive

// Every text sent to the console is built here, then sent in one transmission.
extern char TxBuffer[256];
// Scratch for one formatted number before it is appended to TxBuffer.
extern char p[64];

// Lines of the main menu.
extern const char *const msg[7];

extern UART_HandleTypeDef huart2;

// One transition of the dialogue for one received character; returns when
// its EEPROM operations and transmissions are finished.
void trata_usart(uint8_t carac);
// Builds the main menu in TxBuffer and sends it.
void show_menu(void);
// Zero-padded unsigned decimal / upper-case hexadecimal of at least
// `largura` digits, written to `out` with its terminating zero.
void fmt_dec(char *out, unsigned v, unsigned largura);
void fmt_hex(char *out, unsigned v, unsigned largura);
// Sends the text in TxBuffer; blocks until it has left or 100 ms have passed.
void envia_txbuffer(void);
