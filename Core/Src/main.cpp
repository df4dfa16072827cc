// Tolvenor's one thread: bring the board up, greet the terminal with the
// banner and the menu, then hand every received character to the menu state
// machine for ever.
#include "main.h"

#include <cstring>
#include <string>

#include "console.h"
#include "my_defines.h"

I2C_HandleTypeDef hi2c1;
TIM_HandleTypeDef htim2;
UART_HandleTypeDef huart2;

#include "setup.inc"

namespace {

// The two separators put CR before LF; every other console text starts its
// lines with LF, CR.
constexpr char separador[] = "\r\n\r\n----------------------------------------------";
constexpr const char *banner[] = {
    separador,
    "\n\rTolvenor com Nucleo-F446RE\n\rby Eng. Velditch",
    "\n\r\n\rem uso: \n\r\t- USART2",
    "\n\r\t- Timer TIM2",
    "\n\r\t- Canal I2C1",
    separador,
};

constexpr std::size_t comprimento_banner() {
    std::size_t n = 0;
    for (const char *parte : banner) {
        n += std::char_traits<char>::length(parte);
    }
    return n;
}
static_assert(comprimento_banner() == 199, "banner text changed");
static_assert(comprimento_banner() < sizeof TxBuffer, "banner does not fit TxBuffer with its terminator");

void envia_banner(void) {
    std::strcpy(TxBuffer, banner[0]);
    for (std::size_t i = 1; i < sizeof banner / sizeof banner[0]; ++i) {
        std::strcat(TxBuffer, banner[i]);
    }
    envia_txbuffer();
}

} // namespace

int main(void) {
    HAL_Init();

    SystemClock_Config();
    MX_GPIO_Init();
    MX_USART2_UART_Init(); // from here on characters can arrive
    MX_I2C1_Init();
    MX_TIM2_Init();

    HAL_GPIO_WritePin(LED_Live_GPIO_Port, LED_Live_Pin, GPIO_PIN_RESET);
    HAL_TIM_Base_Start_IT(&htim2);
    HAL_Delay(1000);

    envia_banner();
    show_menu();

    for (;;) {
        passo_laco_principal();
    }
}

// Live LED: TIM2 updates every 0.5 s, so it is on 0.5 s and off 0.5 s.
extern "C" void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef *htim) {
    if (htim->Instance == TIM2) {
        HAL_GPIO_TogglePin(LED_Live_GPIO_Port, LED_Live_Pin);
    }
}
