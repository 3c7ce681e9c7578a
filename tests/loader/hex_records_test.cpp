// The parser of Intel HEX and S-record text: where each record's bytes go, the first bad line
// and why, and the same result however the text is cut into pieces.
#include "hex_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string hexByte(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[value >> 4 & 0xF], digits[value & 0xF]};
}

// An Intel HEX record with its checksum right.
std::string intel(unsigned type, unsigned address, const std::string& data) {
  std::string line = ":" + hexByte(static_cast<unsigned>(data.size())) + hexByte(address >> 8) +
                     hexByte(address) + hexByte(type);
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + address + type;
  for (char c : data) {
    line += hexByte(static_cast<unsigned char>(c));
    sum += static_cast<unsigned char>(c);
  }
  return line + hexByte(0x100 - (sum & 0xFF)) + "\n";
}

// An S-record with its checksum right; the address takes as many bytes as the type says.
std::string srec(unsigned type, std::uint32_t address, const std::string& data) {
  static const unsigned addressBytes[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
  const unsigned width = addressBytes[type];
  const unsigned count = width + static_cast<unsigned>(data.size()) + 1;
  std::string line = "S" + std::to_string(type) + hexByte(count);
  unsigned sum = count;
  for (unsigned i = width; i-- > 0;) {
    line += hexByte(address >> (8 * i));
    sum += address >> (8 * i) & 0xFF;
  }
  for (char c : data) {
    line += hexByte(static_cast<unsigned char>(c));
    sum += static_cast<unsigned char>(c);
  }
  return line + hexByte(0xFF - (sum & 0xFF)) + "\n";
}

const std::string intelEnd = ":00000001FF\n";
const std::string s9 = "S9030000FC\n";

struct Piece {
  std::uint32_t address;
  std::string bytes;
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  os << "{0x" << std::hex << p.address << ",";
  for (char c : p.bytes) os << ' ' << (static_cast<unsigned>(c) & 0xFF);
  return os << std::dec << "}";
}

std::vector<Piece> piecesOf(const HexFile& file) {
  std::vector<Piece> result;
  for (const HexRun& run : file.runs) {
    const auto data = file.data(run);
    result.push_back({run.address, std::string(data.begin(), data.end())});
  }
  return result;
}

struct Case {
  const char* what;
  std::string text;
  std::vector<Piece> runs;  // for a good file
  HexFault fault = HexFault::none;
  std::size_t line = 0;
};

std::string bytesFrom(unsigned first, unsigned count) {
  std::string bytes;
  for (unsigned i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
  return bytes;
}

}  // namespace

TEST(HexRecords, WhereEachRecordGoes) {
  const std::string ab = "\xAA\xBB";
  const Case cases[] = {
      {"data and end", intel(0, 0x10, "\x01\x02") + intelEnd, {{0x10, "\x01\x02"}}},
      {"lower-case digits", ":02abcd00beefd9\n:00000001ff\n", {{0xABCD, "\xBE\xEF"}}},
      {"extended linear address",
       intel(4, 0, "\x00\x01"s) + intel(0, 0x10, ab) + intelEnd,
       {{0x10010, ab}}},
      {"extended segment address",
       intel(2, 0, "\x10\x00"s) + intel(0, 0x10, ab) + intelEnd,
       {{0x10010, ab}}},
      {"segment address 0x1234",
       intel(2, 0, "\x12\x34") + intel(0, 0x10, ab) + intelEnd,
       {{0x12350, ab}}},
      {"linear record across 64 KiB is split",
       intel(0, 0xFFFF, ab) + intelEnd,
       {{0xFFFF, "\xAA"}, {0x10000, "\xBB"}}},
      {"segment record across a 64 KiB boundary is split",
       intel(2, 0, "\x18\x00"s) + intel(0, 0x7FFF, ab) + intelEnd,
       {{0x1FFFF, "\xAA"}, {0x20000, "\xBB"}}},
      {"segment offsets wrap within the segment",
       intel(2, 0, "\x10\x00"s) + intel(0, 0xFFFF, ab) + intelEnd,
       {{0x1FFFF, "\xAA"}, {0x10000, "\xBB"}}},
      {"linear addresses wrap at 4 GiB",
       intel(4, 0, "\xFF\xFF") + intel(0, 0xFFFF, ab) + intelEnd,
       {{0xFFFFFFFF, "\xAA"}, {0, "\xBB"}}},
      {"04 after 02 is linear again",
       intel(2, 0, "\x10\x00"s) + intel(4, 0, "\x00\x02"s) + intel(0, 0xFFFF, ab) + intelEnd,
       {{0x2FFFF, "\xAA"}, {0x30000, "\xBB"}}},
      {"zero-length data, start records 03 and 05 between data",
       intel(0, 0x10, "\x01") + intel(0, 0x20, "") + intel(3, 0, "\x00\x00\x01\x00"s) +
           intel(5, 0, "\x00\x00\x01\x00"s) + intel(0, 0x11, "\x02") + intelEnd,
       {{0x10, "\x01"}, {0x11, "\x02"}}},
      {"255 data bytes",
       intel(0, 0x100, bytesFrom(0, 255)) + intelEnd,
       {{0x100, bytesFrom(0, 255)}}},
      {"S1, S2, S3",
       srec(1, 0x1234, ab) + srec(2, 0x123456, ab) + srec(3, 0x12345678, ab) + s9,
       {{0x1234, ab}, {0x123456, ab}, {0x12345678, ab}}},
      {"S2 across 64 KiB",
       srec(2, 0x1FFFF, ab) + "S804000000FB\n",
       {{0x1FFFF, "\xAA"}, {0x20000, "\xBB"}}},
      {"a long S0 header, S5 with the count, S7",
       srec(0, 0, std::string(200, 'h')) + srec(3, 0x100, ab) + srec(3, 0x102, "") +
           srec(5, 2, "") + "S70500000000FA\n",
       {{0x100, ab}}},
      {"S6 with the count", srec(1, 0, ab) + srec(6, 1, "") + s9, {{0, ab}}},
      {"S-records need no S7-S9, as srec_cat writes them",
       srec(1, 0, ab) + srec(5, 1, ""),
       {{0, ab}}},
      {"a file of S0 and S9 only", srec(0, 0, "HDR") + s9, {}},
      {"CR line ends",
       ":0100100001EE\r:0100110002EC\r:00000001FF\r",
       {{0x10, "\x01"}, {0x11, "\x02"}}},
      {"mixed line ends, blanks after records, empty lines",
       ":0100100001EE \t\r\n\n  \r:0100110002EC\n\r:00000001FF   ",
       {{0x10, "\x01"}, {0x11, "\x02"}}},
      {"empty lines after the end", intel(0, 0, "\x01") + intelEnd + "\n\r\n  \n", {{0, "\x01"}}},
      // What is refused, with the first bad line.
      {"wrong checksum",
       intel(0, 0, "\x01") + ":0100100001EF\n" + intelEnd,
       {},
       HexFault::badChecksum,
       2},
      {"S-record checksum", srec(1, 0, ab) + "S1050010CCDD42\n" + s9, {}, HexFault::badChecksum, 2},
      {"line shorter than its count", ":04001000010203\n" + intelEnd, {}, HexFault::badCount, 1},
      {"short, then blanks", ":04001000010203  \n", {}, HexFault::badCount, 1},
      {"digits beyond the checksum", ":0100100001EE00\n" + intelEnd, {}, HexFault::badCount, 1},
      {"S-record count below its address", "S1020010EC\n" + s9, {}, HexFault::badCount, 1},
      {"not a digit", ":01001000G1EE\n", {}, HexFault::badDigit, 1},
      {"a blank inside a record", ":01 00100001EE\n", {}, HexFault::badDigit, 1},
      {"text after a record", ":0100100001EE x\n", {}, HexFault::badDigit, 1},
      {"a leading blank", " :0100100001EE\n", {}, HexFault::notARecord, 1},
      {"a line of text", intel(0, 0, "\x01") + "hello\n", {}, HexFault::notARecord, 2},
      {"DOS end-of-file character",
       intel(0, 0, "\x01") + intelEnd + "\x1A",
       {},
       HexFault::notARecord,
       3},
      {"Intel HEX type 06", ":00000006FA\n" + intelEnd, {}, HexFault::unknownType, 1},
      {"S4", "S4030000FC\n", {}, HexFault::unknownType, 1},
      {"S and no digit", "SX030000FC\n", {}, HexFault::unknownType, 1},
      {"end record with data", ":01000001FFFF\n", {}, HexFault::badSpecialRecord, 1},
      {"extended address of 4 bytes",
       ":0400000400000000F8\n" + intelEnd,
       {},
       HexFault::badSpecialRecord,
       1},
      {"start address of 2 bytes", intel(5, 0, ab) + intelEnd, {}, HexFault::badSpecialRecord, 1},
      {"S9 with data", srec(9, 0, "\x01"), {}, HexFault::badSpecialRecord, 1},
      {"S5 count wrong", srec(1, 0, ab) + srec(5, 2, "") + s9, {}, HexFault::badRecordCount, 2},
      {"both kinds", intel(0, 0, "\x01") + s9, {}, HexFault::mixedFormats, 2},
      {"a record after the end", intelEnd + intel(0, 0, "\x01"), {}, HexFault::afterEnd, 2},
      {"S1 after S9", s9 + srec(1, 0, ab), {}, HexFault::afterEnd, 2},
      {"no end record", intel(0, 0, "\x01") + "\n", {}, HexFault::noEnd, 3},
      {"no end record, no last line end", ":0100100001EE", {}, HexFault::noEnd, 2},

      {"empty", "", {}, HexFault::noEnd, 1},
      {"line ends only", "\n\r\n\r", {}, HexFault::noEnd, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HexFile file = parseHexFile(c.text);
    EXPECT_EQ(file.fault, c.fault) << hexFaultText(file.fault);
    EXPECT_EQ(file.faultLine, c.line);
    EXPECT_EQ(piecesOf(file), c.runs);
    if (!file.ok()) {
      EXPECT_TRUE(file.bytes.empty());
    }
  }
}

TEST(HexRecords, FormatIsTheFirstRecordsAlsoWhenDamaged) {
  EXPECT_EQ(parseHexFile(intel(0, 0, "\x01") + intelEnd).format, RecordFormat::intelHex);
  EXPECT_EQ(parseHexFile("\n:ZZ\n").format, RecordFormat::intelHex);
  EXPECT_EQ(parseHexFile(s9).format, RecordFormat::sRecords);
  EXPECT_EQ(parseHexFile("hello\n").format, RecordFormat::none);
}

// Where each record's line ends in the text: the loader's progress follows it.
TEST(HexRecords, RunsKnowWhereTheirLineEnds) {
  const std::string text = ":0100100001EE\r\n:00000001FF\r\n";
  const HexFile whole = parseHexFile(intel(0, 0xFFFF, "\xAA\xBB") + text);
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(whole.runs.size(), 3u);
  EXPECT_EQ(whole.runs[0].textEnd, 16u);
  EXPECT_EQ(whole.runs[1].textEnd, 16u);
  EXPECT_EQ(whole.runs[2].textEnd, 16u + 15u);
}

// A file read in pieces parses as it does whole, wherever the pieces are cut: within a record,
// between a CR and its LF, within blanks.
TEST(HexRecords, PiecesOfAnySizeGiveTheWholeTextsResult) {
  const std::string good = intel(4, 0, "\x00\x01"s) + "  \r\n" + intel(0, 0xFFFE, "\x01\x02\x03") +
                           "\r" + "\r\n" + intel(0, 0x20, bytesFrom(7, 40)) + intelEnd;
  const std::string bad = intel(4, 0, "\x00\x01"s) + "  \r\n" + intel(0, 0x30, "\x01") +
                          "\r\n:0100100001EF\r" + s9 + intelEnd;  // only the first fault counts
  // S-records without an end record, their last line without a line end (found by the fuzzer).
  const std::string sRecords = "S10600004844521B\nS206000021AABB73\r\nS1050010CCDD41";
  for (const std::string& text : {good, bad, sRecords}) {
    const HexFile whole = parseHexFile(text);
    for (std::size_t size = 1; size <= text.size(); ++size) {
      SCOPED_TRACE(size);
      HexParser parser;
      for (std::size_t at = 0; at < text.size(); at += size) {
        if (!parser.feed(std::string_view(text).substr(at, size))) break;
      }
      const HexFile pieces = parser.finish();
      EXPECT_EQ(pieces.fault, whole.fault);
      EXPECT_EQ(pieces.faultLine, whole.faultLine);
      EXPECT_EQ(piecesOf(pieces), piecesOf(whole));
      ASSERT_EQ(pieces.runs.size(), whole.runs.size());
      for (std::size_t i = 0; i < whole.runs.size(); ++i)
        EXPECT_EQ(pieces.runs[i].textEnd, whole.runs[i].textEnd);
    }
  }
  EXPECT_TRUE(parseHexFile(good).ok());
  EXPECT_EQ(parseHexFile(bad).faultLine, 5u);
}
