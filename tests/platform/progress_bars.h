// The progress bars that the console drew, read back from what it wrote in code page 866: for
// the bar's own tests and for those of the transfers that draw it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// One progress bar as drawn: its full cells and the percentage it shows.
struct Bar {
  int cells;
  int percent;
  bool operator==(const Bar&) const = default;
};

// Every bar in `console`, in order. Each must be the whole label, 20 cells filled from the
// left, a blank, the percentage in at least three columns, "%", and the return to column 1.
inline std::vector<Bar> barsIn(const std::string& console) {
  static const std::string label = "\x82\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xAE: ";
  std::vector<Bar> result;
  std::size_t at = 0;
  while (at < console.size()) {
    if (console.compare(at, label.size(), label) != 0) break;
    at += label.size();
    Bar bar{0, 0};
    while (at < console.size() && console[at] == '\xDB') ++bar.cells, ++at;
    std::size_t cells = bar.cells;
    while (at < console.size() && console[at] == '\xB0') ++cells, ++at;
    const std::size_t percentSign = console.find("%\r", at);
    if (cells != 20 || percentSign == std::string::npos || percentSign - at < 4 ||
        console[at] != ' ')
      break;
    bar.percent = std::stoi(console.substr(at + 1, percentSign - at - 1));
    result.push_back(bar);
    at = percentSign + 2;
  }
  EXPECT_EQ(at, console.size()) << "not a bar at byte " << at;
  return result;
}

// The percentages of the bars in `console`, in order.
inline std::vector<int> percentsIn(const std::string& console) {
  std::vector<int> result;
  for (const Bar& bar : barsIn(console)) result.push_back(bar.percent);
  return result;
}
