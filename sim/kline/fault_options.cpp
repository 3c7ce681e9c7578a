#include "kline/fault_options.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

bool parseNumber(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

bool parseFaultPhase(const std::string& text, KLine::FaultPhase& phase) {
  if (text == "always") {
    phase = KLine::FaultPhase::always;
  } else if (text == "shell") {
    phase = KLine::FaultPhase::shell;
  } else {
    return false;
  }
  return true;
}

bool parseFaultSide(const std::string& text, KLine::FaultSide& side) {
  if (text == "both") {
    side = KLine::FaultSide::both;
  } else if (text == "ecu") {
    side = KLine::FaultSide::ecu;
  } else {
    return false;
  }
  return true;
}

bool parseFlips(const std::string& text, std::vector<KLine::Flip>& flips) {
  std::vector<std::uint64_t> numbers;
  std::string::size_type from = 0;
  for (;;) {
    const std::string::size_type colon = text.find(':', from);
    std::uint64_t n = 0;
    if (!parseNumber(text.substr(from, colon - from), n)) return false;
    numbers.push_back(n);
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (numbers.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    if (numbers[i + 1] > 7) return false;
  }
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    flips.push_back({numbers[i], static_cast<unsigned>(numbers[i + 1])});
  }
  return true;
}

}  // namespace sim
