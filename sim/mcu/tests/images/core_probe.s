@ A tiny image for the machine-core tests (machine_test.cpp), assembled and
@ linked at build time (sim/mcu/CMakeLists.txt): SysTick at 1 kHz (16 MHz
@ HCLK) counts into `ticks`; thread code grants the FPU, polls a register at
@ 0x40000000 while it waits, keeps r0-r3 and s0 across interrupts and
@ records them once ten ticks have passed; then it reads an unmapped address.
.syntax unified
.cpu cortex-m4
.fpu fpv4-sp-d16
.thumb
.text
vectors:
  .word 0x20020000
  .word reset + 1
  .word spin + 1          @ NMI
  .word hardfault + 1
  .rept 11
  .word spin + 1
  .endr
  .word systick + 1       @ 15

.global reset
.thumb_func
reset:
  ldr r6, =0xE000ED88
  ldr r5, =0x00F00000
  str r5, [r6]            @ CPACR: CP10 and CP11 full access
  dsb
  isb
  ldr r4, =0x20000000     @ ticks
  movs r5, #0
  str r5, [r4]
  ldr r6, =0xE000E010
  ldr r5, =15999
  str r5, [r6, #4]        @ LOAD
  movs r5, #0
  str r5, [r6, #8]        @ VAL
  movs r5, #7
  str r5, [r6]            @ CTRL: enable, TICKINT, processor clock
  ldr r0, =0x11111111
  ldr r1, =0x22222222
  ldr r2, =0x33333333
  ldr r3, =0x44444444
  vmov s0, r0
  mov r7, #0x40000000
wait:
  ldr r6, [r7]            @ the polled register: its value is ignored
  ldr r5, [r4]
  cmp r5, #10
  blo wait
after_wait:
  str r0, [r4, #4]
  str r1, [r4, #8]
  str r2, [r4, #12]
  str r3, [r4, #16]
  vmov r5, s0
  str r5, [r4, #20]
  ldr r5, =0x30000000
  ldr r5, [r5]            @ unmapped: HardFault
  b .

.thumb_func
systick:
  ldr r0, =0x20000000
  ldr r1, [r0]
  adds r1, #1
  str r1, [r0]
  movs r2, #0
  movs r3, #0
  mov r12, r2
  vmov s0, r2
  bx lr

.thumb_func
hardfault:
  b hardfault

.thumb_func
spin:
  b spin
