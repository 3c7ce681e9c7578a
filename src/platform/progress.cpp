// The one-line progress bar of the memory-image transfers: a label, 20 cells that fill from
// the left, one per 5 %, and the percentage. Each call puts the cursor back at column 1, so
// the next one overwrites it and the bar stays on its line after the last.
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "dos.h"

namespace {

bool onlyWhenComplete = false;
int lastPercents = -1;

constexpr int barCells = 20;
constexpr char fullCell = '\xDB';  // full block
// 20 empty cells, light shade (0xB0) in code page 866.
constexpr char emptyBar[] =
    "\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0";
static_assert(sizeof emptyBar == barCells + 1);

}  // namespace

void progress::showOnlyWhenComplete(bool once) { onlyWhenComplete = once; }

void progress::draw(int percents) {
  if (onlyWhenComplete) {
    // A transfer ends with 100 after its last block and once more as it completes: one bar.
    const bool complete = percents >= 100 && lastPercents < 100;
    lastPercents = percents;
    if (!complete) return;
  }
  char termStr[40];
  std::memcpy(termStr, emptyBar, sizeof emptyBar);
  // The callers pass 0 to 100; anything else still gets 0 to 20 cells and keeps the
  // terminator.
  const std::uint8_t len = static_cast<std::uint8_t>(std::clamp(percents / 5, 0, barCells));
  for (int i = 0; i < len; ++i) termStr[i] = fullCell;
  // "Выполнено: %s %3d%%". Formatted by hand: the bar is redrawn after every block, and a
  // hex file can have tens of thousands of small records.
  static constexpr char label[] = "\x82\xEB\xAF\xAE\xAB\xAD\xA5\xAD\xAE: ";
  char line[sizeof label + barCells + 16];
  char* p = line;
  std::memcpy(p, label, sizeof label - 1);
  p += sizeof label - 1;
  std::memcpy(p, termStr, barCells);
  p += barCells;
  *p++ = ' ';
  if (percents >= 0 && percents <= 999) {
    p[0] = percents >= 100 ? static_cast<char>('0' + percents / 100) : ' ';
    p[1] = percents >= 10 ? static_cast<char>('0' + percents / 10 % 10) : ' ';
    p[2] = static_cast<char>('0' + percents % 10);
    p += 3;
  } else {
    p += std::snprintf(p, 12, "%3d", percents);
  }
  *p++ = '%';
  con::write(line, static_cast<std::size_t>(p - line));
  dos::gotoxy(1, dos::wherey());
}
