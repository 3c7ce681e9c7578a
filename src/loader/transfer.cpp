// The progress of the memory-image transfers: the bar is the console's (progress.h), the
// loader says only how far a transfer has come.
#include "progress.h"
#include "protocol.h"

void TProtocol::draw(int percents) { progress::draw(percents); }
