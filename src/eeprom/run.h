#pragma once

#include "protocol.h"

// The second half of the program: the bootstrap program is downloaded and started through the
// C509 loader, then the EEPROM is written from `filename` or read into it. Every failure stops
// the program with its message.
void TwoPhaseRun(int mode, int port, const char* filename, word datarate);

// The run in its three steps, for the command line, which puts steps of its own between them
// (the backup read before a write). TwoPhaseRun is the three in order; each failure stops the
// program with the mode's message.
// Phase one and the set-up of phase two: afterwards the bootstrap program runs, `ecu` is flash.
void StartRun(int mode, int port, word datarate);
// Phase two's transfer for `mode`: the file written into the EEPROM and read back, or the
// EEPROM read into the file.
void TransferImage(int mode, const char* filename);
// The reset of the bootstrap program and the mode's success message.
void EndRun(int mode);
