/* Vector table and reset code of Tolvenor on the STM32F446RE.
 *
 * The table sits first in flash (section .isr_vector, placed at 0x08000000 by
 * the linker script); booting from flash aliases it at address 0, where the
 * core reads the initial stack pointer and the reset vector (PM0214 2.3.4).
 * It is never relocated. Every handler the firmware does not define is a weak
 * alias of Default_Handler.
 */
  .syntax unified
  .cpu cortex-m4
  .thumb

  .global g_pfnVectors
  .global Default_Handler

/* Reset_Handler: stack, .data copy, .bss clear, FPU access, library
 * constructors, then main. Nothing before SystemInit may touch the FPU:
 * CP10/CP11 access is denied out of reset. */
  .section .text.Reset_Handler,"ax",%progbits
  .weak Reset_Handler
  .type Reset_Handler, %function
Reset_Handler:
  ldr   r0, =_estack
  mov   sp, r0              /* the core already loaded it from word 0; a debugger may not have */

/* .data: copy the load image word by word, offset r3 from 0 while _sdata + r3 < _edata */
  ldr   r0, =_sdata
  ldr   r1, =_edata
  ldr   r2, =_sidata
  movs  r3, #0
  b     LoopCopyDataInit

CopyDataInit:
  ldr   r4, [r2, r3]
  str   r4, [r0, r3]
  adds  r3, r3, #4

LoopCopyDataInit:
  adds  r4, r0, r3
  cmp   r4, r1
  bcc   CopyDataInit

/* .bss: zero word by word from _sbss up to _ebss */
  ldr   r2, =_sbss
  ldr   r4, =_ebss
  movs  r3, #0
  b     LoopFillZerobss

FillZerobss:
  str   r3, [r2]
  adds  r2, r2, #4

LoopFillZerobss:
  cmp   r2, r4
  bcc   FillZerobss

  bl    SystemInit
  bl    __libc_init_array
  bl    main
  /* main never returns; if it did, LR points at this very instruction and
   * the core spins here with interrupts still served. */
  bx    lr
  .size Reset_Handler, .-Reset_Handler

/* Any interrupt without a handler of its own ends here, stopping the core
 * in a known place where a debugger shows which line was left enabled. */
  .section .text.Default_Handler,"ax",%progbits
  .type Default_Handler, %function
Default_Handler:
Infinite_Loop:
  b     Infinite_Loop
  .size Default_Handler, .-Default_Handler

/* 16 core words, then device interrupts 0 to 96 (RM0390 table 38). */
  .section .isr_vector,"a",%progbits
  .type g_pfnVectors, %object
g_pfnVectors:
  .word _estack                          /*   0 initial main stack pointer */
  .word Reset_Handler                    /*   1 reset */
  .word NMI_Handler                      /*   2 NMI */
  .word HardFault_Handler                /*   3 hard fault */
  .word MemManage_Handler                /*   4 memory-management fault */
  .word BusFault_Handler                 /*   5 bus fault */
  .word UsageFault_Handler               /*   6 usage fault */
  .word 0                                /*   7 reserved */
  .word 0                                /*   8 reserved */
  .word 0                                /*   9 reserved */
  .word 0                                /*  10 reserved */
  .word SVC_Handler                      /*  11 supervisor call */
  .word DebugMon_Handler                 /*  12 debug monitor */
  .word 0                                /*  13 reserved */
  .word PendSV_Handler                   /*  14 PendSV */
  .word SysTick_Handler                  /*  15 SysTick */
  .word WWDG_IRQHandler                  /*  16 IRQ 0 */
  .word PVD_IRQHandler                   /*  17 IRQ 1 */
  .word TAMP_STAMP_IRQHandler            /*  18 IRQ 2 */
  .word RTC_WKUP_IRQHandler              /*  19 IRQ 3 */
  .word FLASH_IRQHandler                 /*  20 IRQ 4 */
  .word RCC_IRQHandler                   /*  21 IRQ 5 */
  .word EXTI0_IRQHandler                 /*  22 IRQ 6 */
  .word EXTI1_IRQHandler                 /*  23 IRQ 7 */
  .word EXTI2_IRQHandler                 /*  24 IRQ 8 */
  .word EXTI3_IRQHandler                 /*  25 IRQ 9 */
  .word EXTI4_IRQHandler                 /*  26 IRQ 10 */
  .word DMA1_Stream0_IRQHandler          /*  27 IRQ 11 */
  .word DMA1_Stream1_IRQHandler          /*  28 IRQ 12 */
  .word DMA1_Stream2_IRQHandler          /*  29 IRQ 13 */
  .word DMA1_Stream3_IRQHandler          /*  30 IRQ 14 */
  .word DMA1_Stream4_IRQHandler          /*  31 IRQ 15 */
  .word DMA1_Stream5_IRQHandler          /*  32 IRQ 16 */
  .word DMA1_Stream6_IRQHandler          /*  33 IRQ 17 */
  .word ADC_IRQHandler                   /*  34 IRQ 18 */
  .word CAN1_TX_IRQHandler               /*  35 IRQ 19 */
  .word CAN1_RX0_IRQHandler              /*  36 IRQ 20 */
  .word CAN1_RX1_IRQHandler              /*  37 IRQ 21 */
  .word CAN1_SCE_IRQHandler              /*  38 IRQ 22 */
  .word EXTI9_5_IRQHandler               /*  39 IRQ 23 */
  .word TIM1_BRK_TIM9_IRQHandler         /*  40 IRQ 24 */
  .word TIM1_UP_TIM10_IRQHandler         /*  41 IRQ 25 */
  .word TIM1_TRG_COM_TIM11_IRQHandler    /*  42 IRQ 26 */
  .word TIM1_CC_IRQHandler               /*  43 IRQ 27 */
  .word TIM2_IRQHandler                  /*  44 IRQ 28 */
  .word TIM3_IRQHandler                  /*  45 IRQ 29 */
  .word TIM4_IRQHandler                  /*  46 IRQ 30 */
  .word I2C1_EV_IRQHandler               /*  47 IRQ 31 */
  .word I2C1_ER_IRQHandler               /*  48 IRQ 32 */
  .word I2C2_EV_IRQHandler               /*  49 IRQ 33 */
  .word I2C2_ER_IRQHandler               /*  50 IRQ 34 */
  .word SPI1_IRQHandler                  /*  51 IRQ 35 */
  .word SPI2_IRQHandler                  /*  52 IRQ 36 */
  .word USART1_IRQHandler                /*  53 IRQ 37 */
  .word USART2_IRQHandler                /*  54 IRQ 38 */
  .word USART3_IRQHandler                /*  55 IRQ 39 */
  .word EXTI15_10_IRQHandler             /*  56 IRQ 40 */
  .word RTC_Alarm_IRQHandler             /*  57 IRQ 41 */
  .word OTG_FS_WKUP_IRQHandler           /*  58 IRQ 42 */
  .word TIM8_BRK_TIM12_IRQHandler        /*  59 IRQ 43 */
  .word TIM8_UP_TIM13_IRQHandler         /*  60 IRQ 44 */
  .word TIM8_TRG_COM_TIM14_IRQHandler    /*  61 IRQ 45 */
  .word TIM8_CC_IRQHandler               /*  62 IRQ 46 */
  .word DMA1_Stream7_IRQHandler          /*  63 IRQ 47 */
  .word FMC_IRQHandler                   /*  64 IRQ 48 */
  .word SDIO_IRQHandler                  /*  65 IRQ 49 */
  .word TIM5_IRQHandler                  /*  66 IRQ 50 */
  .word SPI3_IRQHandler                  /*  67 IRQ 51 */
  .word UART4_IRQHandler                 /*  68 IRQ 52 */
  .word UART5_IRQHandler                 /*  69 IRQ 53 */
  .word TIM6_DAC_IRQHandler              /*  70 IRQ 54 */
  .word TIM7_IRQHandler                  /*  71 IRQ 55 */
  .word DMA2_Stream0_IRQHandler          /*  72 IRQ 56 */
  .word DMA2_Stream1_IRQHandler          /*  73 IRQ 57 */
  .word DMA2_Stream2_IRQHandler          /*  74 IRQ 58 */
  .word DMA2_Stream3_IRQHandler          /*  75 IRQ 59 */
  .word DMA2_Stream4_IRQHandler          /*  76 IRQ 60 */
  .word 0                                /*  77 IRQ 61: reserved */
  .word 0                                /*  78 IRQ 62: reserved */
  .word CAN2_TX_IRQHandler               /*  79 IRQ 63 */
  .word CAN2_RX0_IRQHandler              /*  80 IRQ 64 */
  .word CAN2_RX1_IRQHandler              /*  81 IRQ 65 */
  .word CAN2_SCE_IRQHandler              /*  82 IRQ 66 */
  .word OTG_FS_IRQHandler                /*  83 IRQ 67 */
  .word DMA2_Stream5_IRQHandler          /*  84 IRQ 68 */
  .word DMA2_Stream6_IRQHandler          /*  85 IRQ 69 */
  .word DMA2_Stream7_IRQHandler          /*  86 IRQ 70 */
  .word USART6_IRQHandler                /*  87 IRQ 71 */
  .word I2C3_EV_IRQHandler               /*  88 IRQ 72 */
  .word I2C3_ER_IRQHandler               /*  89 IRQ 73 */
  .word OTG_HS_EP1_OUT_IRQHandler        /*  90 IRQ 74 */
  .word OTG_HS_EP1_IN_IRQHandler         /*  91 IRQ 75 */
  .word OTG_HS_WKUP_IRQHandler           /*  92 IRQ 76 */
  .word OTG_HS_IRQHandler                /*  93 IRQ 77 */
  .word DCMI_IRQHandler                  /*  94 IRQ 78 */
  .word 0                                /*  95 IRQ 79: reserved */
  .word 0                                /*  96 IRQ 80: reserved */
  .word FPU_IRQHandler                   /*  97 IRQ 81 */
  .word 0                                /*  98 IRQ 82: reserved */
  .word 0                                /*  99 IRQ 83: reserved */
  .word SPI4_IRQHandler                  /* 100 IRQ 84 */
  .word 0                                /* 101 IRQ 85: reserved */
  .word 0                                /* 102 IRQ 86: reserved */
  .word SAI1_IRQHandler                  /* 103 IRQ 87 */
  .word 0                                /* 104 IRQ 88: reserved */
  .word 0                                /* 105 IRQ 89: reserved */
  .word 0                                /* 106 IRQ 90: reserved */
  .word SAI2_IRQHandler                  /* 107 IRQ 91 */
  .word QUADSPI_IRQHandler               /* 108 IRQ 92 */
  .word CEC_IRQHandler                   /* 109 IRQ 93 */
  .word SPDIF_RX_IRQHandler              /* 110 IRQ 94 */
  .word FMPI2C1_EV_IRQHandler            /* 111 IRQ 95 */
  .word FMPI2C1_ER_IRQHandler            /* 112 IRQ 96 */
  .size g_pfnVectors, .-g_pfnVectors

/* Weak aliases: a module that defines one of these names takes its vector. */
  .weak      NMI_Handler
  .thumb_set NMI_Handler, Default_Handler
  .weak      HardFault_Handler
  .thumb_set HardFault_Handler, Default_Handler
  .weak      MemManage_Handler
  .thumb_set MemManage_Handler, Default_Handler
  .weak      BusFault_Handler
  .thumb_set BusFault_Handler, Default_Handler
  .weak      UsageFault_Handler
  .thumb_set UsageFault_Handler, Default_Handler
  .weak      SVC_Handler
  .thumb_set SVC_Handler, Default_Handler
  .weak      DebugMon_Handler
  .thumb_set DebugMon_Handler, Default_Handler
  .weak      PendSV_Handler
  .thumb_set PendSV_Handler, Default_Handler
  .weak      SysTick_Handler
  .thumb_set SysTick_Handler, Default_Handler
  .weak      WWDG_IRQHandler
  .thumb_set WWDG_IRQHandler, Default_Handler
  .weak      PVD_IRQHandler
  .thumb_set PVD_IRQHandler, Default_Handler
  .weak      TAMP_STAMP_IRQHandler
  .thumb_set TAMP_STAMP_IRQHandler, Default_Handler
  .weak      RTC_WKUP_IRQHandler
  .thumb_set RTC_WKUP_IRQHandler, Default_Handler
  .weak      FLASH_IRQHandler
  .thumb_set FLASH_IRQHandler, Default_Handler
  .weak      RCC_IRQHandler
  .thumb_set RCC_IRQHandler, Default_Handler
  .weak      EXTI0_IRQHandler
  .thumb_set EXTI0_IRQHandler, Default_Handler
  .weak      EXTI1_IRQHandler
  .thumb_set EXTI1_IRQHandler, Default_Handler
  .weak      EXTI2_IRQHandler
  .thumb_set EXTI2_IRQHandler, Default_Handler
  .weak      EXTI3_IRQHandler
  .thumb_set EXTI3_IRQHandler, Default_Handler
  .weak      EXTI4_IRQHandler
  .thumb_set EXTI4_IRQHandler, Default_Handler
  .weak      DMA1_Stream0_IRQHandler
  .thumb_set DMA1_Stream0_IRQHandler, Default_Handler
  .weak      DMA1_Stream1_IRQHandler
  .thumb_set DMA1_Stream1_IRQHandler, Default_Handler
  .weak      DMA1_Stream2_IRQHandler
  .thumb_set DMA1_Stream2_IRQHandler, Default_Handler
  .weak      DMA1_Stream3_IRQHandler
  .thumb_set DMA1_Stream3_IRQHandler, Default_Handler
  .weak      DMA1_Stream4_IRQHandler
  .thumb_set DMA1_Stream4_IRQHandler, Default_Handler
  .weak      DMA1_Stream5_IRQHandler
  .thumb_set DMA1_Stream5_IRQHandler, Default_Handler
  .weak      DMA1_Stream6_IRQHandler
  .thumb_set DMA1_Stream6_IRQHandler, Default_Handler
  .weak      ADC_IRQHandler
  .thumb_set ADC_IRQHandler, Default_Handler
  .weak      CAN1_TX_IRQHandler
  .thumb_set CAN1_TX_IRQHandler, Default_Handler
  .weak      CAN1_RX0_IRQHandler
  .thumb_set CAN1_RX0_IRQHandler, Default_Handler
  .weak      CAN1_RX1_IRQHandler
  .thumb_set CAN1_RX1_IRQHandler, Default_Handler
  .weak      CAN1_SCE_IRQHandler
  .thumb_set CAN1_SCE_IRQHandler, Default_Handler
  .weak      EXTI9_5_IRQHandler
  .thumb_set EXTI9_5_IRQHandler, Default_Handler
  .weak      TIM1_BRK_TIM9_IRQHandler
  .thumb_set TIM1_BRK_TIM9_IRQHandler, Default_Handler
  .weak      TIM1_UP_TIM10_IRQHandler
  .thumb_set TIM1_UP_TIM10_IRQHandler, Default_Handler
  .weak      TIM1_TRG_COM_TIM11_IRQHandler
  .thumb_set TIM1_TRG_COM_TIM11_IRQHandler, Default_Handler
  .weak      TIM1_CC_IRQHandler
  .thumb_set TIM1_CC_IRQHandler, Default_Handler
  .weak      TIM2_IRQHandler
  .thumb_set TIM2_IRQHandler, Default_Handler
  .weak      TIM3_IRQHandler
  .thumb_set TIM3_IRQHandler, Default_Handler
  .weak      TIM4_IRQHandler
  .thumb_set TIM4_IRQHandler, Default_Handler
  .weak      I2C1_EV_IRQHandler
  .thumb_set I2C1_EV_IRQHandler, Default_Handler
  .weak      I2C1_ER_IRQHandler
  .thumb_set I2C1_ER_IRQHandler, Default_Handler
  .weak      I2C2_EV_IRQHandler
  .thumb_set I2C2_EV_IRQHandler, Default_Handler
  .weak      I2C2_ER_IRQHandler
  .thumb_set I2C2_ER_IRQHandler, Default_Handler
  .weak      SPI1_IRQHandler
  .thumb_set SPI1_IRQHandler, Default_Handler
  .weak      SPI2_IRQHandler
  .thumb_set SPI2_IRQHandler, Default_Handler
  .weak      USART1_IRQHandler
  .thumb_set USART1_IRQHandler, Default_Handler
  .weak      USART2_IRQHandler
  .thumb_set USART2_IRQHandler, Default_Handler
  .weak      USART3_IRQHandler
  .thumb_set USART3_IRQHandler, Default_Handler
  .weak      EXTI15_10_IRQHandler
  .thumb_set EXTI15_10_IRQHandler, Default_Handler
  .weak      RTC_Alarm_IRQHandler
  .thumb_set RTC_Alarm_IRQHandler, Default_Handler
  .weak      OTG_FS_WKUP_IRQHandler
  .thumb_set OTG_FS_WKUP_IRQHandler, Default_Handler
  .weak      TIM8_BRK_TIM12_IRQHandler
  .thumb_set TIM8_BRK_TIM12_IRQHandler, Default_Handler
  .weak      TIM8_UP_TIM13_IRQHandler
  .thumb_set TIM8_UP_TIM13_IRQHandler, Default_Handler
  .weak      TIM8_TRG_COM_TIM14_IRQHandler
  .thumb_set TIM8_TRG_COM_TIM14_IRQHandler, Default_Handler
  .weak      TIM8_CC_IRQHandler
  .thumb_set TIM8_CC_IRQHandler, Default_Handler
  .weak      DMA1_Stream7_IRQHandler
  .thumb_set DMA1_Stream7_IRQHandler, Default_Handler
  .weak      FMC_IRQHandler
  .thumb_set FMC_IRQHandler, Default_Handler
  .weak      SDIO_IRQHandler
  .thumb_set SDIO_IRQHandler, Default_Handler
  .weak      TIM5_IRQHandler
  .thumb_set TIM5_IRQHandler, Default_Handler
  .weak      SPI3_IRQHandler
  .thumb_set SPI3_IRQHandler, Default_Handler
  .weak      UART4_IRQHandler
  .thumb_set UART4_IRQHandler, Default_Handler
  .weak      UART5_IRQHandler
  .thumb_set UART5_IRQHandler, Default_Handler
  .weak      TIM6_DAC_IRQHandler
  .thumb_set TIM6_DAC_IRQHandler, Default_Handler
  .weak      TIM7_IRQHandler
  .thumb_set TIM7_IRQHandler, Default_Handler
  .weak      DMA2_Stream0_IRQHandler
  .thumb_set DMA2_Stream0_IRQHandler, Default_Handler
  .weak      DMA2_Stream1_IRQHandler
  .thumb_set DMA2_Stream1_IRQHandler, Default_Handler
  .weak      DMA2_Stream2_IRQHandler
  .thumb_set DMA2_Stream2_IRQHandler, Default_Handler
  .weak      DMA2_Stream3_IRQHandler
  .thumb_set DMA2_Stream3_IRQHandler, Default_Handler
  .weak      DMA2_Stream4_IRQHandler
  .thumb_set DMA2_Stream4_IRQHandler, Default_Handler
  .weak      CAN2_TX_IRQHandler
  .thumb_set CAN2_TX_IRQHandler, Default_Handler
  .weak      CAN2_RX0_IRQHandler
  .thumb_set CAN2_RX0_IRQHandler, Default_Handler
  .weak      CAN2_RX1_IRQHandler
  .thumb_set CAN2_RX1_IRQHandler, Default_Handler
  .weak      CAN2_SCE_IRQHandler
  .thumb_set CAN2_SCE_IRQHandler, Default_Handler
  .weak      OTG_FS_IRQHandler
  .thumb_set OTG_FS_IRQHandler, Default_Handler
  .weak      DMA2_Stream5_IRQHandler
  .thumb_set DMA2_Stream5_IRQHandler, Default_Handler
  .weak      DMA2_Stream6_IRQHandler
  .thumb_set DMA2_Stream6_IRQHandler, Default_Handler
  .weak      DMA2_Stream7_IRQHandler
  .thumb_set DMA2_Stream7_IRQHandler, Default_Handler
  .weak      USART6_IRQHandler
  .thumb_set USART6_IRQHandler, Default_Handler
  .weak      I2C3_EV_IRQHandler
  .thumb_set I2C3_EV_IRQHandler, Default_Handler
  .weak      I2C3_ER_IRQHandler
  .thumb_set I2C3_ER_IRQHandler, Default_Handler
  .weak      OTG_HS_EP1_OUT_IRQHandler
  .thumb_set OTG_HS_EP1_OUT_IRQHandler, Default_Handler
  .weak      OTG_HS_EP1_IN_IRQHandler
  .thumb_set OTG_HS_EP1_IN_IRQHandler, Default_Handler
  .weak      OTG_HS_WKUP_IRQHandler
  .thumb_set OTG_HS_WKUP_IRQHandler, Default_Handler
  .weak      OTG_HS_IRQHandler
  .thumb_set OTG_HS_IRQHandler, Default_Handler
  .weak      DCMI_IRQHandler
  .thumb_set DCMI_IRQHandler, Default_Handler
  .weak      FPU_IRQHandler
  .thumb_set FPU_IRQHandler, Default_Handler
  .weak      SPI4_IRQHandler
  .thumb_set SPI4_IRQHandler, Default_Handler
  .weak      SAI1_IRQHandler
  .thumb_set SAI1_IRQHandler, Default_Handler
  .weak      SAI2_IRQHandler
  .thumb_set SAI2_IRQHandler, Default_Handler
  .weak      QUADSPI_IRQHandler
  .thumb_set QUADSPI_IRQHandler, Default_Handler
  .weak      CEC_IRQHandler
  .thumb_set CEC_IRQHandler, Default_Handler
  .weak      SPDIF_RX_IRQHandler
  .thumb_set SPDIF_RX_IRQHandler, Default_Handler
  .weak      FMPI2C1_EV_IRQHandler
  .thumb_set FMPI2C1_EV_IRQHandler, Default_Handler
  .weak      FMPI2C1_ER_IRQHandler
  .thumb_set FMPI2C1_ER_IRQHandler, Default_Handler
