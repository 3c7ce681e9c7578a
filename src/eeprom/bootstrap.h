#pragma once

#include "protocol.h"

// Sends a bootstrap program through the C509 loader to 0xF400 in blocks of 16 bytes. The port
// is set up and ecu points at C509.
std::int16_t LoadBootStrap(const byte* bootstrap, word length);
