// The program's lifetime in one place: the order in which its static objects come up before
// main, and the reverse on every way out. The objects are defined where they belong (the
// machine in src/platform, the UART driver in src/intr, the timer-tick installation in
// src/loader, the protocol objects here); their ranks are the named constants of
// start_order.h, so that the order is read here and changed there, nowhere else.
//
// Start-up, before main:
//   1. programMachine (start_order::machine, src/platform/machine.cpp): the virtual PC, so
//      that Machine::current() is valid in every later constructor and destructor.
//   2. rs232intr (start_order::uartDriver, src/intr/intr.cpp): the UART driver's instance.
//   3. C509, then flash (start_order::protocols, below, in this order); ecu names flash.
//   4. The timer-tick handler is installed on vector 8 (start_order::timerTick,
//      src/loader/link.cpp), which registers its removal (restoreVectors) with atexit.
//
// Every way out ends in exit(): the normal end (main returns), a failure (stop(), status 1),
// Esc at the main menu (status 0), and a signal (caught by src/platform/signals.cpp; the
// transfer loops see it as Esc, and stop() or stopIfSignalled() ends with status 128 + the
// signal). exit() runs the atexit functions registered during main first (the console's
// flush, the terminal's mode, a verify folder's removal), then, in the reverse of the
// start-up:
//   4. restoreVectors: the timer-tick handler is removed first, so that no tick reaches an
//      object being destroyed (registered after every constructor, it runs before any
//      destructor);
//   3. ~flash switches the adapter off (DTR low), then ~C509;
//   2. ~rs232intr removes the UART's interrupt routine and masks its IRQ;
//   1. ~programMachine closes its backends (the tty, the virtual ECU).
#include "globals.h"
#include "start_order.h"

TC509Pro C509 __attribute__((init_priority(platform::start_order::protocols)));
TFlashPro flash __attribute__((init_priority(platform::start_order::protocols)));
TProtocol* ecu = &flash;
