// The MS-DOS and PC services the program uses, as the DOS compilers named them. They reach the
// current Machine (machine.h). Every port access, delay, enable() and keyboard test is an
// interrupt point.
#pragma once

#include <cstdint>

namespace dos {

// An interrupt routine: a plain function. It runs with the interrupt flag clear; it ends by
// returning (the machine restores the flag, as IRET would).
using Vector = void (*)();

std::uint8_t inportb(std::uint16_t port);
void outportb(std::uint16_t port, std::uint8_t value);
// One 16-bit write: low byte to `port`, high byte to `port` + 1.
void outport(std::uint16_t port, std::uint16_t value);

void disable();  // interrupts off (CLI)
void enable();   // interrupts on (STI); what fell due meanwhile is delivered here

Vector getvect(int vector);
void setvect(int vector, Vector routine);
// Invokes a saved routine as the interrupt itself would: interrupt flag clear during it, the
// caller's flag state afterwards. A null routine (an empty vector) does nothing.
void callvect(Vector routine);

// The BIOS data area's COM port table: the word at 0x40:2*(n-1) for COMn, n = 1..4.
// 0 means no such port. Reading an entry is what first opens a host device.
std::uint16_t biosComPort(int n);

// Keyboard. kbhit never blocks. getch blocks until a key and never echoes; Esc gives 27.
// At end of input (a closed pipe, Ctrl-D on a terminal) getch gives keyEndOfInput and kbhit
// stays false. Once a signal has asked the program to end (signals.h), kbhit is true and
// getch gives Esc.
constexpr int keyEndOfInput = -1;
constexpr int keyEsc = 27;
bool kbhit();
int getch();

// Cursor, counted from 1. gotoxy(1, wherey()) puts the cursor at column 1 of its row.
int wherey();
void gotoxy(int column, int row);

void delay(unsigned milliseconds);

// The BIOS's count of timer ticks (the double word at 0x40:0x6C), as biostime(0, 0) reads it.
std::uint32_t biostime();
// The AT BIOS's wait (INT 15h, function 86h): returns after `microseconds`; interrupts are
// taken meanwhile.
void biosWait(std::uint32_t microseconds);

}  // namespace dos
