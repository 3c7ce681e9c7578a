// A byte-wide 29F-series flash with the JEDEC command set (AMD Am29F010 / Am29F040 datasheets).
//
// Commands are bus writes; the unlock cycles go to 0x5555 and 0x2AAA, of which the chip
// decodes only the low address lines (A14..A0 on the 29F010, A10..A0 on the 29F040):
//   reset         F0 to any address, or AA/5555 55/2AAA F0/5555
//   autoselect    AA/5555 55/2AAA 90/5555; then address x00 reads the manufacturer code,
//                 x01 the device code, x02 the sector protection (00: unprotected); reset ends it
//   byte program  AA/5555 55/2AAA A0/5555, then the data to its address. Programming only
//                 clears bits; asking for a 0 to become 1 makes the operation fail (below)
//   chip erase    AA/5555 55/2AAA 80/5555 AA/5555 55/2AAA 10/5555: every byte becomes FF
// A wrong address or value inside a sequence returns the chip to reading the array. Sector
// erase (30), erase suspend and sector protection are not modelled.
//
// While programming or erasing, any read returns status instead of data: DQ7 the complement
// of the bit being programmed (0 while erasing), DQ6 toggling on every read, DQ5 set once the
// operation has failed and its time limit passed, DQ3 set while erasing; the other bits read 0.
// Writes are ignored then. A failed operation stays busy until a reset command. The array takes
// its new contents when the operation starts; reads see them when it ends.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class Flash29 {
 public:
  struct Chip {
    const char* name;
    std::uint32_t size;  // bytes, a power of two
    std::uint8_t manufacturerCode;
    std::uint8_t deviceCode;
    std::uint16_t commandAddressMask;  // the address lines the unlock cycles decode
  };
  static const Chip am29f010;  // 128 KB
  static const Chip am29f040;  // 512 KB

  // Typical times from the datasheets; both settable.
  static constexpr std::uint64_t defaultProgramNs = 7'000;        // 7 µs per byte
  static constexpr std::uint64_t defaultEraseNs = 1'000'000'000;  // 1 s for the chip

  explicit Flash29(const Chip& chip = am29f010);

  const Chip& chip() const { return chip_; }
  std::uint32_t size() const { return chip_.size; }

  // The chip on the bus; addresses above the chip's size wrap (unconnected lines).
  std::uint8_t read(std::uint32_t address, std::uint64_t ns);
  void write(std::uint32_t address, std::uint8_t value, std::uint64_t ns);

  void setProgramNs(std::uint64_t ns) { programNs_ = ns; }
  void setEraseNs(std::uint64_t ns) { eraseNs_ = ns; }
  // Whether a program or erase operation still runs (or has failed and awaits a reset).
  bool busy(std::uint64_t ns) const;

  // Contents, as kept in a file: exactly size() bytes. load() refuses any other length.
  bool load(std::span<const std::uint8_t> bytes);
  const std::vector<std::uint8_t>& contents() const { return memory_; }

 private:
  enum class Mode {
    readArray,
    unlocked1,  // AA seen
    unlocked2,  // AA 55 seen
    autoselect,
    programSetup,  // the next write is the byte to program
    eraseSetup,    // AA 55 80 seen
    eraseUnlocked1,
    eraseUnlocked2,
    programming,
    erasing,
  };

  bool isCommandAddress(std::uint32_t address, std::uint16_t command) const;
  void finishIfDone(std::uint64_t ns);
  void startOperation(Mode mode, std::uint64_t ns, std::uint64_t duration, bool fails);
  std::uint8_t status(std::uint64_t ns);

  const Chip& chip_;
  std::vector<std::uint8_t> memory_;
  std::uint64_t programNs_ = defaultProgramNs;
  std::uint64_t eraseNs_ = defaultEraseNs;

  Mode mode_ = Mode::readArray;
  std::uint64_t doneAt_ = 0;
  bool failed_ = false;
  std::uint8_t programmedBit7_ = 0;  // DQ7 of the byte being programmed
  std::uint8_t toggle_ = 0;
};

}  // namespace sim
