// The parser of Intel HEX and S-record text. A line is parsed where it lies in the text: a
// record's count says how long it is, so its line end is looked for only after it. Hexadecimal
// digits go through a table.
#include "hex_records.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The value of each character as a hexadecimal digit; notDigit for any other.
constexpr std::uint8_t notDigit = 0x80;
constexpr std::array<std::uint8_t, 256> digitValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(notDigit);
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    values['A' + c] = static_cast<std::uint8_t>(10 + c);
    values['a' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return values;
}();

unsigned digitValue(char c) { return digitValues[static_cast<unsigned char>(c)]; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

const char* skipBlanks(const char* at, const char* end) {
  while (at < end && isBlank(*at)) ++at;
  return at;
}

// Past the line end at `at` (CR LF, CR or LF), or `at` at the end of the text.
const char* pastLineEnd(const char* at, const char* end) {
  if (at == end) return at;
  if (*at++ == '\r' && at < end && *at == '\n') ++at;
  return at;
}

// Whether the line ends at `at`, perhaps after blanks.
bool lineEndsAt(const char* at, const char* end) {
  at = skipBlanks(at, end);
  return at == end || isLineEnd(*at);
}

// `count` bytes of two digits each from `at` into `out`, and their sum; false if a character
// is no digit.
bool decode(const char* at, std::size_t count, std::uint8_t* out, unsigned& sum) {
  unsigned bad = 0;
  unsigned added = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned high = digitValue(at[2 * i]), low = digitValue(at[2 * i + 1]);
    bad |= high | low;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
    added += out[i];
  }
  sum = added & 0xFF;
  return (bad & notDigit) == 0;
}

// The bytes of a record from `at`: its count first, then as many more as `lengthOf(count)`
// says in all, decoded into `record`, and their sum. Returns the length, or the fault where the
// line does not hold them: the first character that is no digit is where the line ends (too few
// digits for the count) or something else.
template <typename LengthOf>
std::size_t decodeRecord(const char* at, const char* end, std::uint8_t* record, LengthOf lengthOf,
                         unsigned& sum, HexFault& fault) {
  const std::size_t room = static_cast<std::size_t>(end - at);
  std::size_t length = 1;
  if (room >= 2 && decode(at, 1, record, sum)) {
    length = lengthOf(record[0]);
    if (room >= 2 * length && decode(at, length, record, sum)) return length;
  }
  const char* c = at;
  while (c < end && c < at + 2 * length && (digitValue(*c) & notDigit) == 0) ++c;
  fault = lineEndsAt(c, end) ? HexFault::badCount : HexFault::badDigit;
  return 0;
}

// Intel HEX record types.
constexpr std::uint8_t dataRecord = 0x00;
constexpr std::uint8_t endOfFile = 0x01;
constexpr std::uint8_t extendedSegment = 0x02;  // bits 4-19 of the addresses after it
constexpr std::uint8_t startSegment = 0x03;     // CS:IP of an 8086 program
constexpr std::uint8_t extendedLinear = 0x04;   // bits 16-31 of the addresses after it
constexpr std::uint8_t startLinear = 0x05;      // EIP of a 32-bit program

}  // namespace

const char* hexFaultText(HexFault fault) {
  switch (fault) {
    case HexFault::none:
      return "no fault";
    case HexFault::notARecord:
      return "the line is not a record";
    case HexFault::badDigit:
      return "a character that is not a hexadecimal digit";
    case HexFault::badCount:
      return "the record's length disagrees with its count";
    case HexFault::badChecksum:
      return "wrong checksum";
    case HexFault::unknownType:
      return "unknown record type";
    case HexFault::badSpecialRecord:
      return "an end, address, start or count record of the wrong length";
    case HexFault::mixedFormats:
      return "Intel HEX and S-record lines mixed";
    case HexFault::afterEnd:
      return "a record after the end record";
    case HexFault::noEnd:
      return "the file ends without an end record (01)";
    case HexFault::badRecordCount:
      return "the S5/S6 record count disagrees with the data records";
  }
  return "?";
}

HexParser::HexParser(std::uint64_t expectedSize) {
  // Room for what a text of that length usually holds; untouched room costs nothing. Held to
  // 64 MiB of text, in case the length is not the text's (a sparse file).
  const std::size_t size =
      static_cast<std::size_t>(std::min<std::uint64_t>(expectedSize, 64 << 20));
  file_.bytes.reserve(size / 2);  // two digits a byte at the most
  file_.runs.reserve(size / 40);  // a 16-byte record takes 44 characters
}

HexFile parseHexFile(std::string_view text) {
  HexParser parser(text.size());
  parser.feed(text);
  return parser.finish();
}

bool HexParser::feed(std::string_view piece) {
  if (!file_.ok()) return false;
  const char* at = piece.data();
  const char* const end = at + piece.size();
  std::uint64_t position = position_;
  position_ += piece.size();
  if (at == end) return true;
  // A CR LF split between two pieces is one line end, and the last record's line ends past it.
  if (crEnded_ && *at == '\n') {
    for (auto run = file_.runs.rbegin(); run != file_.runs.rend() && run->textEnd == position;
         ++run)
      ++run->textEnd;
    ++at, ++position;
  }
  crEnded_ = false;
  if (!pending_.empty()) {
    // The line begun before ends with this piece's first line end, or goes on past it.
    const char* lineEnd = std::find_if(at, end, isLineEnd);
    if (lineEnd == end) {
      pending_.append(at, end);
      return true;
    }
    const char* next = pastLineEnd(lineEnd, end);
    pending_.append(at, next);
    parseLines(pending_.data(), pending_.data() + pending_.size(), pendingAt_);
    pending_.clear();
    if (!file_.ok()) return false;
    position += static_cast<std::uint64_t>(next - at);
    at = next;
  }
  // The piece's complete lines are parsed where they lie; what follows the last line end
  // waits for the next piece.
  const char* cut = end;
  while (cut > at && !isLineEnd(cut[-1])) --cut;
  parseLines(at, cut, position);
  if (cut < end) {
    pending_.assign(cut, end);
    pendingAt_ = position + static_cast<std::uint64_t>(cut - at);
  } else {
    crEnded_ = end[-1] == '\r';
  }
  return file_.ok();
}

HexFile HexParser::finish() {
  if (file_.ok() && !pending_.empty()) {
    parseLines(pending_.data(), pending_.data() + pending_.size(), pendingAt_);
    pending_.clear();
  }
  if (file_.ok() && !ended_ && file_.format != RecordFormat::sRecords) {
    ++line_;  // where the end record should have been
    fail(HexFault::noEnd);
  }
  if (!file_.ok()) {
    file_.runs.clear();
    file_.bytes.clear();
  }
  return std::move(file_);
}

std::nullptr_t HexParser::fail(HexFault fault) {
  file_.fault = fault;
  file_.faultLine = line_;
  return nullptr;
}

void HexParser::parseLines(const char* at, const char* end, std::uint64_t position) {
  const char* const begin = at;
  while (at < end) {
    ++line_;
    const char* p = at;
    if (*p == ':' || *p == 'S') {
      const RecordFormat format = *p == ':' ? RecordFormat::intelHex : RecordFormat::sRecords;
      if (file_.format == RecordFormat::none) file_.format = format;
      if (ended_ || format != file_.format) {
        fail(ended_ ? HexFault::afterEnd : HexFault::mixedFormats);
        return;
      }
      const std::size_t runsBefore = file_.runs.size();
      p = format == RecordFormat::intelHex ? intelRecord(p + 1, end) : sRecord(p + 1, end);
      if (p == nullptr) return;
      const char* rest = skipBlanks(p, end);
      if (rest < end && !isLineEnd(*rest)) {
        fail((digitValue(*rest) & notDigit) == 0 ? HexFault::badCount : HexFault::badDigit);
        return;
      }
      p = pastLineEnd(rest, end);
      const std::uint64_t lineEnd = position + static_cast<std::uint64_t>(p - begin);
      for (std::size_t i = runsBefore; i < file_.runs.size(); ++i) file_.runs[i].textEnd = lineEnd;
    } else {
      // An empty line, or one of blanks only.
      p = skipBlanks(p, end);
      if (p < end && !isLineEnd(*p)) {
        fail(HexFault::notARecord);
        return;
      }
      p = pastLineEnd(p, end);
    }
    at = p;
  }
}

// count, address (2 bytes), type, data (count bytes), checksum: all bytes sum to 0.
const char* HexParser::intelRecord(const char* at, const char* end) {
  std::uint8_t record[5 + 255];
  const auto lengthOf = [](std::uint8_t count) { return std::size_t{count} + 5; };
  unsigned sum = 0;
  HexFault fault = HexFault::none;
  const std::size_t length = decodeRecord(at, end, record, lengthOf, sum, fault);
  if (length == 0) return fail(fault);
  if (sum != 0) return fail(HexFault::badChecksum);
  at += 2 * length;
  const std::size_t count = record[0];
  const std::uint32_t offset = record[1] << 8 | record[2];
  const std::uint8_t type = record[3];
  const std::uint8_t* const bytes = record + 4;
  if (type == dataRecord) {
    const std::size_t data = file_.bytes.size();
    file_.bytes.insert(file_.bytes.end(), bytes, bytes + count);
    if (segmented_) {
      // Within a segment the offsets wrap at 64 KiB.
      const std::size_t first = std::min<std::size_t>(count, 0x10000 - offset);
      addRuns(base_ + offset, data, first);
      addRuns(base_, data + first, count - first);
    } else {
      addRuns(base_ + offset, data, count);  // modulo 4 GiB, as the addresses are
    }
    return at;
  }
  const std::uint32_t value = count >= 2 ? bytes[0] << 8 | bytes[1] : 0;  // an address record's
  std::size_t expected = 0;
  switch (type) {
    case endOfFile:
      ended_ = true;
      break;
    case extendedSegment:
      expected = 2;
      segmented_ = true;
      base_ = value << 4;
      break;
    case extendedLinear:
      expected = 2;
      segmented_ = false;
      base_ = value << 16;
      break;
    case startSegment:
    case startLinear:
      expected = 4;
      break;
    default:
      return fail(HexFault::unknownType);
  }
  if (count != expected) return fail(HexFault::badSpecialRecord);
  return at;
}

// Type digit, count, address (2, 3 or 4 bytes by type), data, checksum; the count covers the
// address, data and checksum, and the bytes from the count to the checksum sum to 0xFF.
const char* HexParser::sRecord(const char* at, const char* end) {
  static constexpr int addressBytes[10] = {2, 2, 3, 4, -1, 2, 3, 4, 3, 2};
  if (at == end || *at < '0' || *at > '9' || addressBytes[*at - '0'] < 0) {
    return fail(HexFault::unknownType);
  }
  const int type = *at++ - '0';
  const std::size_t width = static_cast<std::size_t>(addressBytes[type]);
  std::uint8_t record[1 + 255];
  const auto lengthOf = [](std::uint8_t count) { return std::size_t{count} + 1; };
  unsigned sum = 0;
  HexFault fault = HexFault::none;
  const std::size_t length = decodeRecord(at, end, record, lengthOf, sum, fault);
  if (length == 0) return fail(fault);
  if (length < 1 + width + 1) return fail(HexFault::badCount);
  if (sum != 0xFF) return fail(HexFault::badChecksum);
  at += 2 * length;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < width; ++i) address = address << 8 | record[1 + i];
  const std::uint8_t* const bytes = record + 1 + width;
  const std::size_t size = length - width - 2;
  switch (type) {
    case 1:
    case 2:
    case 3: {
      ++dataRecords_;
      const std::size_t data = file_.bytes.size();
      file_.bytes.insert(file_.bytes.end(), bytes, bytes + size);
      addRuns(address, data, size);
      return at;
    }
    case 0:  // the header: text for people
      return at;
    default:
      break;
  }
  if (size != 0) return fail(HexFault::badSpecialRecord);
  if (type == 5 || type == 6) {
    // The count of S1, S2 and S3 records before it, in 16 or 24 bits.
    const std::uint32_t mask = type == 5 ? 0xFFFF : 0xFFFFFF;
    if (address != (dataRecords_ & mask)) return fail(HexFault::badRecordCount);
  } else {
    ended_ = true;  // S7, S8, S9: the start address and the end
  }
  return at;
}

void HexParser::addRuns(std::uint32_t address, std::size_t offset, std::size_t size) {
  while (size > 0) {
    const std::size_t room = 0x10000 - (address & 0xFFFF);
    const std::size_t n = std::min(size, room);
    file_.runs.push_back({address, static_cast<std::uint32_t>(n), offset, 0});
    address += static_cast<std::uint32_t>(n);
    offset += n;
    size -= n;
  }
}
