// The start-up banner. The program file holds it scrambled, every character XORed with one
// byte, so that it cannot be read or altered there with a text viewer; it is unscrambled in
// place the one time it is shown.
#include <cstddef>

#include "console.h"
#include "cp866.h"
#include "dialogue.h"

namespace {

// Box-drawing "┼" in code page 866: no character of the banner is this byte, so no stored
// byte before the end is zero.
constexpr char scrambleKey = '\xC5';

template <std::size_t N>
struct ScrambledText {
  char text[N];
};

template <std::size_t N>
consteval ScrambledText<N> scramble(const Cp866Text<N>& plain) {
  ScrambledText<N> stored{};
  for (std::size_t i = 0; i < plain.size; ++i) {
    if (plain.bytes[i] == scrambleKey) throw "the banner holds the scrambling byte";
    stored.text[i] = static_cast<char>(plain.bytes[i] ^ scrambleKey);
  }
  return stored;  // the terminating zero stays zero
}

// Writable: WriteCopyright unscrambles it where it lies.
constinit auto banner = scramble(
    "Программатор EEPROM ЭБУ Январь-5 и Микас-7 через адаптер K-линии\n"
    "Чтение EEPROM в файл и запись из файла, "_cp866);

}  // namespace

void WriteCopyright() {
  char* About = banner.text;
  for (char* pAbout = About; *pAbout != 0; ++pAbout)
    *pAbout = static_cast<char>(*pAbout ^ scrambleKey);
  con::printf("%s", About);
  con::printf("v2.0\n");
}
