// The console's dialogue: main menu, bank choice, decimal address entry,
// data entry, and the hexadecimal dump. Numbers are formatted by the small
// helpers below into p and appended to TxBuffer; the printf family would not
// fit the image's flash budget.
#include "console.h"

#include <cstring>

#include "eeprom_bank.h"
#include "my_defines.h"

uint8_t maq_est = 0;
uint8_t opcao = 0;
uint8_t banco = NCIS; // no bank selected at power-up
uint16_t endereco = 0;
uint8_t dado = 0;
uint8_t end1 = 0, end2 = 0, end3 = 0, end4 = 0;
uint16_t end_ini = 0;
uint16_t end_final = 0;

char TxBuffer[256];
char p[64];

const char *const msg[7] = {
    "\n\r\n\rMenu principal:", "\n\r1 - Seleciona banco (0 a ", "\n\r2 - Apaga banco",       "\n\r3 - Grava dado",
    "\n\r4 - Apaga dado",      "\n\r5 - Dump da memória",       "\n\rEntre com sua opcao->",
};

// States of maq_est.
enum : uint8_t { EST_MENU = 0, EST_BANCO = 1, EST_ENDERECO = 2, EST_DADO = 3 };
// Codes of opcao.
enum : uint8_t {
    OP_NENHUMA = 0,
    OP_SELECIONA = 1,
    OP_APAGA_BANCO = 2,
    OP_GRAVA = 3,
    OP_APAGA_DADO = 4,
    OP_DUMP_INI = 5,
    OP_DUMP_FIM = 6,
};

static const char TXT_PEDE_ENDERECO[] = "\n\r\n\rEntre com o endereço (0 a ";
#define LARGURA_LINHA_DUMP 52 // hyphens above the dump's column numbers

// ---------------------------------------------------------------------------
// Number formatting: unsigned value, zero-padded to at least `largura` digits.

static void fmt_num(char *out, unsigned v, unsigned base, unsigned largura) {
    char tmp[12];
    unsigned n = 0;
    do {
        const unsigned d = v % base;
        tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        v /= base;
    } while (v != 0);
    while (n < largura && n < sizeof tmp) {
        tmp[n++] = '0';
    }
    while (n > 0) {
        *out++ = tmp[--n];
    }
    *out = '\0';
}

void fmt_dec(char *out, unsigned v, unsigned largura) { fmt_num(out, v, 10, largura); }
void fmt_hex(char *out, unsigned v, unsigned largura) { fmt_num(out, v, 16, largura); }

static void copia(const char *texto) { strcpy(TxBuffer, texto); }
static void anexa(const char *texto) { strcat(TxBuffer, texto); }

static void anexa_dec(unsigned v, unsigned largura) {
    fmt_dec(p, v, largura);
    strcat(TxBuffer, p);
}

static void anexa_hex(unsigned v, unsigned largura) {
    fmt_hex(p, v, largura);
    strcat(TxBuffer, p);
}

void envia_txbuffer(void) {
    HAL_UART_Transmit(&huart2, reinterpret_cast<const uint8_t *>(TxBuffer), static_cast<uint16_t>(strlen(TxBuffer)),
                      100);
}

// ---------------------------------------------------------------------------

void show_menu(void) {
    copia(msg[0]);
    anexa(msg[1]);
    anexa_dec(NCIS - 1, 1);
    anexa(")");
    anexa(" selec.->");
    if (banco != NCIS) {
        anexa_dec(banco, 1);
    }
    for (unsigned i = 2; i < 7; i++) {
        anexa(msg[i]);
    }
    envia_txbuffer();
}

// Back to the main menu with no operation under way; trata_usart shows the
// menu once the key has been handled. Inlined, so each return costs what the
// two assignments always did.
__attribute__((always_inline)) static inline void volta_menu(void) {
    maq_est = EST_MENU;
    opcao = OP_NENHUMA;
}

// "banco %1d | End %04d", the tail shared by the byte confirmations.
static void anexa_banco_endereco(void) {
    anexa_dec(banco, 1);
    anexa(" | End ");
    anexa_dec(endereco, 4);
}

static void trata_menu(uint8_t carac) {
    switch (carac) {
    case '1':
        copia("\n\r\n\rSelecione o banco (0 a ");
        anexa_dec(NCIS - 1, 1);
        anexa(")");
        envia_txbuffer();
        maq_est = EST_BANCO;
        opcao = OP_SELECIONA;
        break;
    case '2':
        opcao = OP_APAGA_BANCO;
        copia("\n\r\n\rApagando banco ");
        anexa_dec(banco, 1);
        envia_txbuffer();
        if (EEPROM_eraseChip(banco) == HAL_OK) {
            copia("\n\rBanco apagado");
        } else {
            copia("\n\rFalha ao apagar banco ");
            anexa_dec(banco, 1);
        }
        envia_txbuffer();
        maq_est = EST_MENU;
        break;
    case '3':
    case '4':
        copia(TXT_PEDE_ENDERECO);
        anexa_dec(TAM_EEPROM - 1, 4);
        anexa(" [ENTER])->");
        envia_txbuffer();
        maq_est = EST_ENDERECO;
        opcao = (carac == '3') ? OP_GRAVA : OP_APAGA_DADO;
        break;
    case '5':
        copia("\n\rEnd inicial->");
        envia_txbuffer();
        maq_est = EST_ENDERECO;
        opcao = OP_DUMP_INI;
        break;
    default:
        copia("\n\rOpcao invalida!!!");
        envia_txbuffer();
        volta_menu();
        break;
    }
}

static void trata_banco(uint8_t carac) {
    if (carac >= '0' && carac <= '0' + NCIS - 1) {
        banco = carac & 0x0F;
        copia("\n\rBanco selecionado->");
        anexa_dec(banco, 2);
    } else {
        copia("\n\rBanco invalido!");
    }
    envia_txbuffer();
    volta_menu();
}

// Dump of end_ini..end_final. Rows hold 16 addresses counted from end_ini;
// each label is the address of the byte that follows it. A byte whose read
// failed shows as "??" so the table keeps its shape.
static void dump(void) {
    copia("\n\r\n\rDump do banco ");
    anexa_dec(banco, 1);
    anexa(" | End Ini ");
    anexa_hex(end_ini, 4);
    anexa(" | End final ");
    anexa_hex(end_final, 4);
    anexa("\n\r");
    envia_txbuffer();

    char *fim = TxBuffer;
    for (unsigned n = 0; n < LARGURA_LINHA_DUMP; n++) {
        *fim++ = '-';
    }
    *fim = '\0';
    anexa("\n\r     ");
    for (unsigned coluna = 0; coluna < 16; coluna++) {
        anexa_hex(coluna, 2);
        anexa(" ");
    }
    anexa("\n\r");
    anexa_hex(end_ini, 4);
    anexa(" ");
    envia_txbuffer();

    uint16_t j = 0;
    uint16_t k = end_ini;
    // 32-bit index: the loop must end even if end_final were 0xFFFF.
    for (uint32_t i = end_ini; i <= end_final; i++) {
        uint8_t valor = 0;
        j++;
        const HAL_StatusTypeDef status = EEPROM_readByte(banco, static_cast<uint16_t>(i), &valor);
        if (status == HAL_OK) {
            fmt_hex(p, valor, 2);
            copia(p);
            anexa(" ");
        } else {
            copia("?? ");
        }
        if (j % 16 == 0) {
            anexa("\n\r");
            k += 16;
            anexa_hex(k, 4);
            anexa(" ");
        }
        envia_txbuffer();
        if (status == HAL_OK) {
            HAL_Delay(5);
        }
    }
}

// Carriage return or line feed in address entry: forms the address from the
// digits typed (none: the last address stands), checks it and carries on
// with the operation under way.
static void completa_endereco(void) {
    const uint8_t slots[4] = {end1, end2, end3, end4};
    if (slots[0] != 0) {
        uint16_t valor = 0;
        for (unsigned n = 0; n < 4 && slots[n] != 0; n++) {
            valor = static_cast<uint16_t>(valor * 10 + (slots[n] - '0'));
        }
        endereco = valor;
    }

    if (endereco > TAM_EEPROM - 1) {
        copia("\n\rEndereço invalido!");
        envia_txbuffer();
        volta_menu();
    } else {
        switch (opcao) {
        case OP_GRAVA:
            copia("\n\rEntre com o dado->");
            envia_txbuffer();
            maq_est = EST_DADO;
            break;
        case OP_APAGA_DADO:
            dado = 0xFF;
            if (EEPROM_writeByte(banco, endereco, dado) == HAL_OK) {
                copia("\n\rDado apagado no banco ");
            } else {
                copia("\n\rFalha ao apagar dado no banco ");
            }
            anexa_banco_endereco();
            envia_txbuffer();
            volta_menu();
            break;
        case OP_DUMP_INI:
            end_ini = endereco;
            copia("\n\rEnd final->");
            envia_txbuffer();
            opcao = OP_DUMP_FIM;
            break;
        case OP_DUMP_FIM:
            end_final = endereco;
            dump();
            volta_menu();
            break;
        default:
            // No operation waits for an address: drop the entry.
            volta_menu();
            break;
        }
    }

    end1 = end2 = end3 = end4 = 0;
}

static void trata_endereco(uint8_t carac) {
    if (carac >= '0' && carac <= '9') {
        if (end1 == 0) {
            end1 = carac;
        } else if (end2 == 0) {
            end2 = carac;
        } else if (end3 == 0) {
            end3 = carac;
        } else if (end4 == 0) {
            end4 = carac;
        }
        // A fifth digit is dropped.
    } else if (carac == mCR || carac == mLF) {
        completa_endereco();
    }
}

static void trata_dado(uint8_t carac) {
    dado = carac;
    if (EEPROM_writeByte(banco, endereco, dado) == HAL_OK) {
        copia("\n\rDado gravado no banco ");
    } else {
        copia("\n\rFalha ao gravar no banco ");
    }
    anexa_banco_endereco();
    anexa(" | Dado ");
    anexa_hex(dado, 2);
    envia_txbuffer();
    volta_menu();
}

void trata_usart(uint8_t carac) {
    switch (maq_est) {
    case EST_MENU: trata_menu(carac); break;
    case EST_BANCO: trata_banco(carac); break;
    case EST_ENDERECO: trata_endereco(carac); break;
    case EST_DADO: trata_dado(carac); break;
    default:
        // Not a state of the dialogue: start over at the menu.
        volta_menu();
        break;
    }

    if (maq_est == EST_MENU) {
        copia("\n\r\n\r");
        envia_txbuffer();
        show_menu();
    }
}
