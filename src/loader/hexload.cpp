// The loader of Intel HEX and Motorola S1/S2 record files: each data record becomes one
// WriteData call, as soon as it is parsed and its checksum has been verified. Records are
// neither merged nor split, so a record must be no longer than the protocol in use accepts.
//
// A file of tens of thousands of records is read through one buffer without copying its lines,
// and its hexadecimal digits are converted through a table; the library's conversion is asked
// only when a field is something other than plain hexadecimal digits.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "protocol.h"
#include "transfer.h"

namespace {

// The line buffer of the record files' text: at most 159 characters of a line; the rest of a
// longer line comes as the next piece and is parsed as a line of its own.
constexpr std::size_t lineSize = 160;

// Reads the text file line by line, or piece by piece, as a line read into the 160-character
// buffer would, and keeps the position in the file. A CR LF line end counts as one LF, as in
// a text stream of the system the files come from, so that a CR LF split by the end of the
// buffer does not turn into an extra empty line. Lines are handed out where they lie in the
// reader's buffer, which is topped up before less than a whole piece is left in it.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  // The text from the current position on, a piece long or up to the end of the file: the
  // next line, its line end and what follows. Empty at the end of the file.
  std::string_view ahead() {
    if (end_ - at_ < lineSize && !ended_) fill();
    return {buffer_ + at_, std::min(end_ - at_, lineSize - 1)};
  }

  // The first n characters ahead, a whole line and its line end, are read.
  void take(std::size_t n) {
    at_ += n;
    position_ += static_cast<long long>(n);
  }

  // The next line without its line end, valid until the next call. false at the end of the
  // file, or where a read error cut the file short.
  bool next(const char*& text, std::size_t& length) {
    const std::string_view piece = ahead();
    if (piece.empty()) return false;
    const std::size_t left = end_ - at_;
    const std::size_t room = piece.size();
    const char* line = piece.data();
    const void* lf = std::memchr(line, '\n', room);
    std::size_t taken = room;
    std::size_t n = room;
    if (lf != nullptr) {
      taken = static_cast<std::size_t>(static_cast<const char*>(lf) - line) + 1;
      n = taken - 1;
      if (n > 0 && line[n - 1] == '\r') --n;
    } else if (room == lineSize - 1) {
      // A whole piece: a CR at its end and the LF after it are the line's end.
      if (line[n - 1] == '\r') {
        if (room == left && failed_) return false;
        if (room < left && line[room] == '\n') {
          ++taken;
          --n;
        }
      }
    } else if (failed_) {
      return false;  // the rest of the line was never read
    }
    take(taken);
    text = line;
    length = n;
    return true;
  }

  // The position in the file after the last line read.
  long long position() const { return position_; }
  bool failed() const { return failed_; }

 private:
  // Moves what is left to the front and reads until the buffer is full or the file ends.
  void fill() {
    std::memmove(buffer_, buffer_ + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < sizeof buffer_ && !ended_) {
      const std::size_t got = std::fread(buffer_ + end_, 1, sizeof buffer_ - end_, file_);
      end_ += got;
      if (got == 0) {
        ended_ = true;
        failed_ = std::ferror(file_) != 0;
      }
    }
  }

  std::FILE* file_;
  char buffer_[1 << 16];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  long long position_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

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

// Converts the `width` (2 or 4) characters at `at` in base 16 through the library's
// conversion, whose rules decide about anything but plain digits (a sign, leading blanks,
// "0x"). false if the field ends before `width` characters (at `end` or at a NUL), or if the
// conversion stops before the field's end.
bool convertField(const char* at, const char* end, std::size_t width, unsigned long& value) {
  char item[5] = {};
  for (std::size_t i = 0; i < width; ++i) {
    if (at + i == end || at[i] == '\0') return false;
    item[i] = at[i];
  }
  char* stop = nullptr;
  value = std::strtoul(item, &stop, 16);
  return stop == item + width;
}

// The fields of one record's text, read from the left. Every byte read is added to the sum
// that its checksum closes. A cursor that takes plain digits only fails at any other field
// instead of converting it as the library would.
class Fields {
 public:
  Fields(const char* at, const char* end, bool plainOnly)
      : at_(at), end_(end), plainOnly_(plainOnly) {}

  bool byteField(byte& b) {
    if (end_ - at_ >= 2) {
      const unsigned hi = digitValue(at_[0]), lo = digitValue(at_[1]);
      if (((hi | lo) & notDigit) == 0) {
        b = static_cast<byte>(hi << 4 | lo);
        at_ += 2;
        sum_ += b;
        return true;
      }
    }
    unsigned long value = 0;
    if (plainOnly_ || !convertField(at_, end_, 2, value)) return false;
    at_ += 2;
    b = static_cast<byte>(value);
    sum_ += b;
    return true;
  }

  bool wordField(word& w) {
    if (end_ - at_ >= 4) {
      const unsigned d0 = digitValue(at_[0]), d1 = digitValue(at_[1]);
      const unsigned d2 = digitValue(at_[2]), d3 = digitValue(at_[3]);
      if (((d0 | d1 | d2 | d3) & notDigit) == 0) {
        w = static_cast<word>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
        at_ += 4;
        sum_ += (d0 << 4 | d1) + (d2 << 4 | d3);
        return true;
      }
    }
    // Not four plain digits: the field is converted as a whole, as the library reads it.
    unsigned long value = 0;
    if (plainOnly_ || !convertField(at_, end_, 4, value)) return false;
    at_ += 4;
    w = static_cast<word>(value);
    sum_ += static_cast<byte>(w >> 8) + static_cast<byte>(w);
    return true;
  }

  // The data bytes of a record: plain digits go through the table in one pass.
  bool dataFields(byte* data, std::size_t count) {
    if (static_cast<std::size_t>(end_ - at_) >= 2 * count) {
      unsigned bad = 0;
      unsigned sum = 0;
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned hi = digitValue(at_[2 * i]), lo = digitValue(at_[2 * i + 1]);
        bad |= hi | lo;
        data[i] = static_cast<byte>(hi << 4 | lo);
        sum += data[i];
      }
      if ((bad & notDigit) == 0) {
        at_ += 2 * count;
        sum_ += sum;
        return true;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!byteField(data[i])) return false;
    }
    return true;
  }

  // Where the next field would begin.
  const char* at() const { return at_; }
  // The low byte of the sum of the bytes read so far.
  byte sum() const { return static_cast<byte>(sum_); }

 private:
  const char* at_;
  const char* end_;
  bool plainOnly_;
  unsigned sum_ = 0;
};

// What a line holds, by its first characters.
enum class Line { intelHex, srecord1, srecord2, skipped, foreign };

Line lineOf(const char* text, std::size_t size) {
  if (size > 0 && text[0] == ':') return Line::intelHex;
  if (size == 0 || text[0] != 'S') return Line::foreign;
  if (size > 1 && text[1] == '1') return Line::srecord1;
  if (size > 1 && text[1] == '2') return Line::srecord2;
  return Line::skipped;  // S0 header, S3 records, S5 count, S7-S9 ends: not loaded
}

// What a line does to the load.
enum class Record { data, skipped, end, malformed, endOfFile };

// Intel HEX record types beside data (00) and end of file (01): extended segment (02) and
// extended linear (04) address, whose offset moves every later record.
constexpr byte extendedSegment = 0x02;
constexpr byte extendedLinear = 0x04;

}  // namespace

std::int16_t TProtocol::GetByte(byte& b, const char*& PLine) {
  unsigned long value = 0;
  if (!convertField(PLine, nullptr, 2, value)) return errorCode = errFileFormat;
  PLine += 2;
  b = static_cast<byte>(value);
  return errorCode = ok;
}

std::int16_t TProtocol::GetWord(word& w, const char*& PLine) {
  unsigned long value = 0;
  if (!convertField(PLine, nullptr, 4, value)) return errorCode = errFileFormat;
  PLine += 4;
  w = static_cast<word>(value);
  return errorCode = ok;
}

std::int16_t TProtocol::LoadHEX(const char* name) {
  long long length = 0;
  if (!transfer::takeFileLength(name, length)) return errorCode = errFileOpen;
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr) return errorCode = errFileOpen;

  byte data[256];  // a record holds at most 255 data bytes
  byte count = 0;
  byte bank = 0;
  word address = 0;

  // Parses one record and checks its checksum: an Intel HEX record's bytes sum to 0, an
  // S-record's to 0xFF. A data record leaves its fields in count, bank, address and data; the
  // bank setting is made once its address has been read, before the data.
  auto parseRecord = [&](Fields& fields, Line kind) {
    if (!fields.byteField(count)) return Record::malformed;
    if (kind == Line::intelHex) {
      byte type = 0;
      if (!fields.wordField(address) || !fields.byteField(type)) return Record::malformed;
      if (type == 0 && count != 0) SetNoneBanked();
      if (!fields.dataFields(data, count)) return Record::malformed;
      byte checksum = 0;
      if (!fields.byteField(checksum) || fields.sum() != 0) return Record::malformed;
      if (type == extendedSegment || type == extendedLinear) {
        // Only an offset of zero leaves the addresses as they are; any other would move
        // every later record to where a 16-bit address cannot reach.
        return count == 2 && data[0] == 0 && data[1] == 0 ? Record::skipped : Record::malformed;
      }
      // Count 0 is the end record; other types carry no data to load and end the load.
      return count == 0 || type != 0 ? Record::end : Record::data;
    }
    // The count of an S-record includes its address and checksum bytes (8-bit arithmetic).
    const byte overhead = kind == Line::srecord1 ? 3 : 4;
    if (count < overhead) return Record::malformed;
    if (kind == Line::srecord2 && !fields.byteField(bank)) return Record::malformed;
    if (!fields.wordField(address)) return Record::malformed;
    count = static_cast<byte>(count - overhead);
    if (kind == Line::srecord2) {
      SetBankNumber(bank);  // the bank travels separately, in `bank`
    } else {
      SetNoneBanked();
    }
    if (!fields.dataFields(data, count)) return Record::malformed;
    byte checksum = 0;
    if (!fields.byteField(checksum) || fields.sum() != 0xFF) return Record::malformed;
    return Record::data;
  };

  LineReader lines(file);
  // Nearly every line is a record in plain digits followed at once by its line end. Such a
  // record is parsed where it lies, before its line end has been looked for: the digits
  // cannot hide one. Any other line is first cut at its end and then parsed.
  auto nextRecord = [&] {
    const std::string_view ahead = lines.ahead();
    Line kind = lineOf(ahead.data(), ahead.size());
    if (kind == Line::intelHex || kind == Line::srecord1 || kind == Line::srecord2) {
      const char* start = ahead.data() + (kind == Line::intelHex ? 1 : 2);
      Fields fields(start, ahead.data() + ahead.size(), true);
      const Record record = parseRecord(fields, kind);
      const std::size_t end = static_cast<std::size_t>(fields.at() - ahead.data());
      if (record != Record::malformed) {
        if (end < ahead.size() && ahead[end] == '\n') {
          lines.take(end + 1);
          return record;
        }
        if (end + 1 < ahead.size() && ahead[end] == '\r' && ahead[end + 1] == '\n') {
          lines.take(end + 2);
          return record;
        }
      }
    }
    const char* text = nullptr;
    std::size_t size = 0;
    if (!lines.next(text, size)) return Record::endOfFile;
    kind = lineOf(text, size);
    if (kind == Line::skipped) return Record::skipped;
    if (kind == Line::foreign) return Record::malformed;
    Fields fields(text + (kind == Line::intelHex ? 1 : 2), text + size, false);
    return parseRecord(fields, kind);
  };

  draw(0);
  errorCode = ok;
  for (;;) {
    const Record record = nextRecord();
    if (record == Record::endOfFile) {
      if (lines.failed()) errorCode = errFileOpen;  // not the end of the file: a lost tail
      break;
    }
    if (record == Record::malformed) {
      errorCode = errFileFormat;
      break;
    }
    if (record == Record::end) break;
    if (record == Record::skipped) continue;
    if (WriteData(address, data, count) != ok) break;
    if (!transfer::advance(transfer::percentOf(lines.position(), length))) break;
  }
  return transfer::finish(file);
}
