#pragma once

#include "protocol.h"

// The second half of the program: the bootstrap program is downloaded and started through the
// C509 loader, then the EEPROM is written from `filename` or read into it. Every failure stops
// the program with its message.
void TwoPhaseRun(int mode, int port, const char* filename, word datarate);
