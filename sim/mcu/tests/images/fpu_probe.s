@ A tiny image for the FPU access tests (machine_test.cpp), assembled and
@ linked at build time (sim/mcu/CMakeLists.txt). The test leaves two CPACR
@ values and a choice in RAM; the guest writes both values to CPACR in turn,
@ then runs one floating-point instruction, either inside a block (after a
@ store that marks how far it got) or as the first instruction of one.
@ With access granted it ends at `done` with s0 stored in RAM; denied, the
@ core takes a UsageFault (NOCP) at that instruction, escalated to HardFault.
.syntax unified
.cpu cortex-m4
.fpu fpv4-sp-d16
.thumb

.equ RAM, 0x20000000
.equ FIRST, 0             @ first CPACR value
.equ SECOND, 4            @ second CPACR value
.equ AT_START, 8          @ 0: the instruction lies inside a block; else it starts one
.equ REACHED, 12          @ 1 once the code before the instruction has run
.equ RESULT, 16           @ s0 after the instruction

.text
vectors:
  .word 0x20020000
  .word reset + 1
  .word spin + 1          @ NMI
  .word hardfault + 1
  .rept 12
  .word spin + 1
  .endr

.global reset
.thumb_func
reset:
  ldr r4, =RAM
  ldr r6, =0xE000ED88
  ldr r0, [r4, #FIRST]
  str r0, [r6]
  ldr r0, [r4, #SECOND]
  str r0, [r6]
  dsb
  isb
  movs r3, #7
  ldr r2, [r4, #AT_START]
  cbnz r2, fp_start
  movs r1, #1
  str r1, [r4, #REACHED]
fp_inside:
  vmov s0, r3
  b stored
fp_start:
  vmov s0, r3
stored:
  vmov r5, s0
  str r5, [r4, #RESULT]
done:
  b done

.thumb_func
hardfault:
  b hardfault

.thumb_func
spin:
  b spin
