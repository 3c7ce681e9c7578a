// The progress bar belongs to the console, which these tests do not link; the image loaders
// that come with the protocol class call it.
#include "protocol.h"

void TProtocol::draw(int) {}
