// The start-up ranks of the program's static objects, lowest first. Each object is defined in
// its own room, which the tests link without the program; the whole sequence, start-up and
// every way out, is written down in src/eeprom/lifetime.cpp.
#pragma once

namespace platform::start_order {

constexpr int machine = 101;     // programMachine: the virtual PC and its backends
constexpr int uartDriver = 200;  // rs232intr: the UART driver's instance
constexpr int protocols = 300;   // C509, then flash: the protocol objects
constexpr int timerTick = 400;   // the timer-tick handler's installation

}  // namespace platform::start_order
