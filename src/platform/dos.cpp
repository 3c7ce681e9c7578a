// The DOS and PC services on the current machine.
#include "dos.h"

#include "console.h"
#include "machine.h"
#include "signals.h"

namespace dos {

using platform::Machine;

std::uint8_t inportb(std::uint16_t port) { return Machine::current().in(port); }
void outportb(std::uint16_t port, std::uint8_t value) { Machine::current().out(port, value); }
void outport(std::uint16_t port, std::uint16_t value) { Machine::current().out16(port, value); }

void disable() { Machine::current().disable(); }
void enable() { Machine::current().enable(); }

Vector getvect(int vector) { return Machine::current().getVector(vector); }
void setvect(int vector, Vector routine) { Machine::current().setVector(vector, routine); }
void callvect(Vector routine) { Machine::current().callVector(routine); }

std::uint16_t biosComPort(int n) { return Machine::current().biosComPort(n); }

// A signal that asks the program to end is Esc to the tests between a transfer's blocks, so
// that the transfer stops where Esc would stop it.
bool kbhit() {
  Machine& m = Machine::current();
  m.interruptPoint();
  return platform::signals::caught() != 0 || m.keys().hit();
}

int getch() {
  Machine& m = Machine::current();
  m.interruptPoint();
  if (platform::signals::caught() != 0) return keyEsc;
  con::flush();  // the prompt must stand before the program waits for the key
  m.beforeBlocking();
  return m.keys().get();
}

int wherey() { return con::cursorRow(); }

// The console moves the cursor only within its own row, which is all the program asks:
// gotoxy(1, wherey()).
void gotoxy(int column, int row) {
  (void)row;
  con::cursorToColumn(column);
}

void delay(unsigned milliseconds) { Machine::current().delay(milliseconds); }

// The count is shared with the BIOS's clock routine: reading it is an interrupt point.
std::uint32_t biostime() {
  Machine& m = Machine::current();
  m.interruptPoint();
  return m.biosTicks();
}

void biosWait(std::uint32_t microseconds) { Machine::current().delayMicros(microseconds); }

}  // namespace dos
