// The program's protocol objects. Start-up order: the UART driver's instance first (priority
// 200), then C509 and flash in this order (300), then the timer-tick handler is installed (400);
// at exit the handler is removed first, then flash switches the adapter off, then the driver
// removes its interrupt routine.
#include "globals.h"

TC509Pro C509 __attribute__((init_priority(300)));
TFlashPro flash __attribute__((init_priority(300)));
TProtocol* ecu = &flash;
