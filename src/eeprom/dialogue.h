// The operator console: the start-up banner, the dialogue that chooses the operation, the file
// and the port, and the program's main, which hands the choice to the two-phase run.
#pragma once

#include <cstddef>

#include "protocol.h"

extern word datarate;    // the rate of both phases of the run
extern word datarateJ5;  // default rates of the two ECU families
extern word datarateM7;

// Prints the banner and the version line; once, before the menu.
void WriteCopyright();

// The command-line rate: a number whose base follows its prefix ("0x" hexadecimal, "0"
// octal, else decimal), after leading white space, up to the first character that is not a
// digit. Zero, or no digit at all, leaves `rate` as it was. False, with `rate` unchanged, for
// a value that does not fit the 16-bit rate.
bool readRateArgument(const char* argument, word& rate);
// Whether the UART can run at `rate`: it divides 115200 by a 16-bit divisor, so below 2 baud
// it cannot (and a rate that does not divide 115200 becomes 115200 / (115200 / rate): 50000
// runs at 57600).
bool rateCanBeMade(word rate);

// A read mode's image name from the typed one, in place: the Latin capitals of the name's last
// component (after the last '/' or '\') become small, the component is cut at its first '.',
// and ".abs" is appended; the directory part stays exactly as typed. False, with the name
// unchanged, when the result does not fit in `size` characters with its terminating zero.
bool makeImageName(char* filename, std::size_t size);

namespace eeprom {

// The program's main: banner, menu, rate, file name, port and title, then the run. Every
// failure ends the program through stop(); Esc at the main menu ends it silently with status 0.
void main(int ParamNum, char** ParamStr);

}  // namespace eeprom
