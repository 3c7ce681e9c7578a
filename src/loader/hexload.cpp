// The loader of Intel HEX and Motorola S1/S2 record files: each data record becomes one
// WriteData call, as soon as it is parsed. Records are neither merged nor split, so a record
// must be no longer than the protocol in use accepts; their checksums are not verified.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol.h"
#include "transfer.h"

namespace {

// The line buffer: at most 159 characters of a line; the rest of a longer line comes as the
// next piece and is parsed as a line of its own.
constexpr int lineSize = 160;

// Reads the next line, or piece of a line, and cuts it at its line end. A CR LF line end
// counts as one LF, as in a text stream of the system the files come from, so that a CR LF
// split by the end of the buffer does not turn into an extra empty line.
bool readLine(std::FILE* file, char (&line)[lineSize]) {
  if (std::fgets(line, lineSize, file) == nullptr) return false;
  if (char* lf = std::strchr(line, '\n')) {
    if (lf > line && lf[-1] == '\r') --lf;
    *lf = '\0';
    return true;
  }
  const std::size_t length = std::strlen(line);
  if (length == lineSize - 1 && line[length - 1] == '\r') {
    const int next = std::getc(file);
    if (next == '\n') {
      line[length - 1] = '\0';
    } else if (next != EOF) {
      std::ungetc(next, file);
    }
  }
  return true;
}

// Converts the next `width` characters at PLine in base 16. false if fewer remain, or if the
// conversion stops before the end of the field.
bool hexField(const char*& PLine, std::size_t width, unsigned long& value) {
  char item[5] = {};
  for (std::size_t i = 0; i < width; ++i) {
    if (PLine[i] == '\0') return false;
    item[i] = PLine[i];
  }
  PLine += width;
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
  for (;;) {
    if (!readLine(file, line)) {
      if (std::ferror(file)) errorCode = errFileOpen;  // not the end of the file: a lost tail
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
    draw(transfer::percentOf(std::ftell(file), length));
    if (transfer::escPressed()) {
      errorCode = errBreak;
      break;
    }
  }
  if (errorCode == ok) draw(100);
  std::fclose(file);
  return errorCode;
}
