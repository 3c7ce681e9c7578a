// The program's protocol objects; when they come up and go: lifetime.cpp.
#pragma once

#include "c509pro.h"
#include "flashpro.h"

extern TC509Pro C509;
extern TFlashPro flash;
extern TProtocol* ecu;  // the protocol object in use
