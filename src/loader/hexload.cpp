// The loader of Intel HEX and Motorola S1/S2 record files: each data record becomes one
// WriteData call, as soon as it is parsed. Records are neither merged nor split, so a record
// must be no longer than the protocol in use accepts; their checksums are not verified.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol.h"
#include "transfer.h"

namespace {

// The line buffer: at most 159 characters of a line; the rest of a longer line comes as the
// next piece and is parsed as a line of its own.
constexpr std::size_t lineSize = 160;

// Reads the text file line by line, or piece by piece, as a line read into the 160-character
// buffer would, and keeps the position in the file. A CR LF line end counts as one LF, as in
// a text stream of the system the files come from, so that a CR LF split by the end of the
// buffer does not turn into an extra empty line.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  // The next line without its line end. false at the end of the file or on a read error.
  bool next(char (&line)[lineSize]) {
    std::size_t n = 0;
    while (n < lineSize - 1) {
      if (at_ == end_ && !fill()) {
        if (failed_) return false;
        break;
      }
      const std::size_t room = std::min(end_ - at_, lineSize - 1 - n);
      const void* lf = std::memchr(buffer_ + at_, '\n', room);
      const std::size_t take =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - (buffer_ + at_)) + 1 : room;
      std::memcpy(line + n, buffer_ + at_, take);
      at_ += take;
      n += take;
      if (lf) break;
    }
    if (n == 0) return false;
    position_ += static_cast<long long>(n);
    if (line[n - 1] == '\n') {
      --n;
      if (n > 0 && line[n - 1] == '\r') --n;
    } else if (n == lineSize - 1 && line[n - 1] == '\r') {
      if (at_ == end_ && !fill() && failed_) return false;
      if (at_ < end_ && buffer_[at_] == '\n') {
        ++at_;
        ++position_;
        --n;
      }
    }
    line[n] = '\0';
    return true;
  }

  // The position in the file after the last line read.
  long long position() const { return position_; }
  bool failed() const { return failed_; }

 private:
  bool fill() {
    at_ = 0;
    end_ = std::fread(buffer_, 1, sizeof buffer_, file_);
    if (end_ == 0 && std::ferror(file_)) failed_ = true;
    return end_ > 0;
  }

  std::FILE* file_;
  char buffer_[16384];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  long long position_ = 0;
  bool failed_ = false;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Converts the next `width` characters at PLine in base 16. false if fewer remain, or if the
// conversion stops before the end of the field. A field of hexadecimal digits only, the
// usual case, is converted at once; any other goes through the library's conversion, whose
// rules then decide.
bool hexField(const char*& PLine, std::size_t width, unsigned long& value) {
  char item[5] = {};
  bool digitsOnly = true;
  unsigned long direct = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (PLine[i] == '\0') return false;
    item[i] = PLine[i];
    const int digit = hexDigit(PLine[i]);
    digitsOnly = digitsOnly && digit >= 0;
    direct = direct << 4 | static_cast<unsigned long>(digit & 0xF);
  }
  PLine += width;
  if (digitsOnly) {
    value = direct;
    return true;
  }
  char* end = nullptr;
  value = std::strtoul(item, &end, 16);
  return end == item + width;
}

enum RecordKind { intelHex = 0, srecord1 = 1, srecord2 = 2 };

}  // namespace

std::int16_t TProtocol::GetByte(byte& b, const char*& PLine) {
  unsigned long value = 0;
  if (!hexField(PLine, 2, value)) return errorCode = errFileFormat;
  b = static_cast<byte>(value);
  return errorCode = ok;
}

std::int16_t TProtocol::GetWord(word& w, const char*& PLine) {
  unsigned long value = 0;
  if (!hexField(PLine, 4, value)) return errorCode = errFileFormat;
  w = static_cast<word>(value);
  return errorCode = ok;
}

std::int16_t TProtocol::LoadHEX(const char* name) {
  long long length = 0;
  if (!transfer::takeFileLength(name, length)) return errorCode = errFileOpen;
  std::FILE* file = std::fopen(name, "r");
  if (file == nullptr) return errorCode = errFileOpen;

  char line[lineSize];
  byte data[256];  // a record holds at most 255 data bytes

  // Parses the record on one line and writes it. false ends the load; errorCode says why, and
  // is ok at an end record and at an Intel HEX record of a type other than data.
  auto loadRecord = [&](const char* p, RecordKind kind) {
    byte count = 0;
    byte bank = 0;
    word address = 0;
    if (GetByte(count, p) != ok) return false;
    if (count == 0) return false;  // the end record of Intel HEX
    if (kind == srecord2 && GetByte(bank, p) != ok) return false;
    if (GetWord(address, p) != ok) return false;
    if (kind == intelHex) {
      byte type = 0;
      if (GetByte(type, p) != ok) return false;
      if (type != 0) return false;  // only data records are loaded; the rest is not read
    }
    // The count of an S-record includes its address and checksum bytes (8-bit arithmetic).
    if (kind == srecord1) {
      count = static_cast<byte>(count - 3);
      SetNoneBanked();
    } else if (kind == srecord2) {
      count = static_cast<byte>(count - 4);
      SetBankNumber(bank);
    } else {
      SetNoneBanked();
    }
    for (int i = 0; i < count; ++i) {
      if (GetByte(data[i], p) != ok) return false;
    }
    // The bank travels separately, in `bank`.
    return WriteData(address, data, count) == ok;
  };

  draw(0);
  errorCode = ok;
  LineReader lines(file);
  for (;;) {
    if (!lines.next(line)) {
      if (lines.failed()) errorCode = errFileOpen;  // not the end of the file: a lost tail
      break;
    }
    RecordKind kind = intelHex;
    if (line[0] == ':') {
      kind = intelHex;
    } else if (line[0] == 'S') {
      if (line[1] == '1') {
        kind = srecord1;
      } else if (line[1] == '2') {
        kind = srecord2;
      } else {
        continue;  // S0 header, S3 records, S5 count, S7-S9 ends: not loaded
      }
    } else {
      errorCode = errFileFormat;
      break;
    }
    if (!loadRecord(line + (kind == intelHex ? 1 : 2), kind)) break;
    draw(transfer::percentOf(lines.position(), length));
    if (transfer::escPressed()) {
      errorCode = errBreak;
      break;
    }
  }
  if (errorCode == ok) draw(100);
  std::fclose(file);
  return errorCode;
}
