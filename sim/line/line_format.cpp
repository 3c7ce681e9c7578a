#include "line/line_format.h"

namespace sim {

namespace {

Parity parityOf(platform::Parity parity) {
  switch (parity) {
    case platform::Parity::odd:
      return Parity::odd;
    case platform::Parity::even:
      return Parity::even;
    case platform::Parity::mark:
      return Parity::mark;
    case platform::Parity::space:
      return Parity::space;
    case platform::Parity::none:
      break;
  }
  return Parity::none;
}

}  // namespace

SerialFormat serialFormatOf(const platform::LineFormat& format) {
  return {format.baud, format.dataBits, parityOf(format.parity), format.stopBits};
}

}  // namespace sim
