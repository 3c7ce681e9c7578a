// The written forms of the K-line's fault options, as `sim:j5,...` and ecu-sim take them.
//   phase=always|shell   when the seeded faults may strike (shell: once the program runs)
//   side=both|ecu        whose reception a fault garbles
//   flip=BYTE:BIT[:BYTE:BIT...]  scripted flips; BYTE counts bytes on the wire from 0, BIT is
//                        0 to 7; the option may be given more than once, each adds its flips
#pragma once

#include <string>
#include <vector>

#include "kline/kline.h"

namespace sim {

bool parseFaultPhase(const std::string& text, KLine::FaultPhase& phase);
bool parseFaultSide(const std::string& text, KLine::FaultSide& side);
// Appends the flips of `text` to `flips`; false (and nothing appended) for a malformed text.
bool parseFlips(const std::string& text, std::vector<KLine::Flip>& flips);

}  // namespace sim
