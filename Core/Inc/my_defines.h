// Small names shared by the console code: byte flags and the control
// characters the dialogue reacts to.
#pragma once

#define TRUE 1
#define FALSE 0

#define mCR 0x0D // carriage return
#define mLF 0x0A // line feed
#define mBS 0x08 // backspace
