// The progress and end of the memory-image transfers. The bar is the console's (progress.h):
// the loader says only how far a transfer has come.
#include "transfer.h"

#include "progress.h"
#include "protocol.h"

void TProtocol::draw(int percents) { progress::draw(percents); }

namespace transfer {

bool advance(int percents) {
  TProtocol::draw(percents);
  if (!escPressed()) return true;
  TProtocol::errorCode = errBreak;
  return false;
}

std::int16_t finish(std::FILE* file) {
  if (TProtocol::errorCode == ok) TProtocol::draw(100);
  std::fclose(file);
  return TProtocol::errorCode;
}

}  // namespace transfer
