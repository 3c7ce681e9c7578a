// The download and the start when the line puts the loader's state in doubt: scripted faults at
// each step and seeded ones, on both images, against a model of the C509's loader under each
// reading of its manual that the recovery allows for. Each run ends with the image in place and
// started at 0xF420, or with a failure; never with a store outside the XRAM, a start elsewhere,
// or a start of memory that does not hold the image; and no stretch of what the recovery sent
// makes a block the loader could accept, other than the header or block meant.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "bootstrap.h"
#include "bootstrap_images.h"
#include "console.h"
#include "globals.h"
#include "link_pc.h"
#include "loader_blocks.h"
#include "loader_line.h"

namespace {

using Bytes = std::vector<byte>;
using Fault = LoaderLine::Fault;

// A virtual PC whose COM1 is a LoaderLine, set up as the console sets up its first phase.
class ModelPc {
 public:
  ModelPc(const LoaderReading& reading, const Bytes& image)
      : machine_(platform::Machine::Options{}), line_(attach(reading, image)), scope_(machine_) {
    resetLinkState();
    machine_.setKeySource(std::make_unique<platform::ScriptedKeys>());
    con::setCapture(&console_);
    ecu = &C509;
    C509.SCheckSum = 0;
    EXPECT_EQ(C509.InitCOM(1, 38400, 0, 1, 8), ok);
    C509.EnableKLine();
    C509.SetMaxAttempt(5);
    C509.SetTimeoutValue(20);
    C509.SetMemoryType(1);
  }
  ~ModelPc() {
    ecu = &flash;
    C509.SCheckSum = 0;
    C509.SetTimeoutValue(2);
    con::setCapture(nullptr);
    resetLinkState();
  }
  ModelPc(const ModelPc&) = delete;
  ModelPc& operator=(const ModelPc&) = delete;

  LoaderLine& line() { return *line_; }

 private:
  LoaderLine* attach(const LoaderReading& reading, const Bytes& image) {
    auto line = std::make_unique<LoaderLine>(reading, image);
    LoaderLine* raw = line.get();
    machine_.attachCom(1, std::move(line));
    return raw;
  }

  platform::Machine machine_;
  LoaderLine* line_;
  platform::MachineScope scope_;
  TimerTickInstalled timer_;
  std::string console_;
};

struct Image {
  const char* name;
  Bytes bytes;
  std::size_t blocks() const { return bytes.size() / 16 + 1; }
};

const Image images[] = {
    {"Januar5", Bytes(BootStrapDataBOOTJ5, BootStrapDataBOOTJ5 + sizeof BootStrapDataBOOTJ5)},
    {"Mikas7", Bytes(BootStrapDataBOOTM7, BootStrapDataBOOTM7 + sizeof BootStrapDataBOOTM7)},
};

// The headers and blocks the PC means to send for `image`.
std::vector<Bytes> meantUnits(const Bytes& image) {
  std::vector<Bytes> units = {c509::startHeader(0xF420), c509::block(nullptr, 0, 16),
                              c509::recoveryEnd(16)};
  for (std::size_t at = 0; at <= image.size(); at += 16) {
    const auto count = static_cast<byte>(std::min<std::size_t>(16, image.size() - at));
    units.push_back(c509::loadHeader(static_cast<word>(0xF400 + at), 16));
    units.push_back(c509::recoveryHeader(static_cast<word>(0xF400 + at), 16));
    units.push_back(c509::block(image.data() + at, count, 16));
  }
  return units;
}

// The shell request that only a started program answers (a read of one EEPROM byte at 0).
const Bytes probe = {0x46, 0x59, 0x98, 0x00, 0x00, 0x01, 0xC8};

// The stretches of `sent` that the loader could take for a block it accepts (c509::mayAccept)
// and that hold a byte the recovery sent, but are not a header or block meant, whole: none may
// exist. What went out is read back into the test byte, the headers and blocks meant (whole or
// cut short where the line went silent), shell requests, and fillers. Stretches within the
// image's blocks alone are the image's own, which any download sends. A shell request goes out
// only while the loader waits for a header (the test byte unanswered; the start header's
// answer lost and fillers unanswered), so only a header can be made of its bytes.
std::vector<std::string> strayBlocks(const Bytes& sent, const Bytes& image) {
  const std::vector<Bytes> units = meantUnits(image);
  std::set<Bytes> dataBlocks;
  for (std::size_t at = 0; at <= image.size(); at += 16)
    dataBlocks.insert(c509::block(
        image.data() + at, static_cast<byte>(std::min<std::size_t>(16, image.size() - at)), 16));
  enum class Of { recovery, image, request };
  std::vector<Of> of(sent.size(), Of::recovery);
  std::set<std::size_t> unitStarts;
  for (std::size_t i = 1; i < sent.size();) {
    std::size_t longest = 0;
    const Bytes* match = nullptr;
    std::vector<const Bytes*> candidates = {&probe};
    for (const Bytes& u : units) candidates.push_back(&u);
    for (const Bytes* u : candidates) {
      std::size_t n = 0;
      while (n < u->size() && i + n < sent.size() && sent[i + n] == (*u)[n]) ++n;
      if (n > longest) longest = n, match = u;
    }
    if (match == &probe && longest > 1) {
      std::fill_n(of.begin() + static_cast<long>(i), longest, Of::request);
      i += longest;
    } else if (match && longest == match->size()) {
      unitStarts.insert(i);
      if (dataBlocks.count(*match))
        std::fill_n(of.begin() + static_cast<long>(i), longest, Of::image);
      i += longest;
    } else {
      i += std::max<std::size_t>(longest, 1);
    }
  }
  std::vector<std::string> stray;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    for (std::size_t length : {c509::headerLength, std::size_t{18}}) {
      if (i + length > sent.size()) continue;
      const std::span<const byte> w(sent.data() + i, length);
      if (!c509::mayAccept(w, 18)) continue;
      const auto from = of.begin() + static_cast<long>(i), to = from + static_cast<long>(length);
      if (std::all_of(from, to, [](Of o) { return o == Of::image; })) continue;
      if (length != c509::headerLength && std::find(from, to, Of::request) != to) continue;
      if (unitStarts.count(i) &&
          std::find(units.begin(), units.end(), Bytes(w.begin(), w.end())) != units.end())
        continue;
      std::string around;
      for (std::size_t j = i >= 10 ? i - 10 : 0; j < std::min(sent.size(), i + length + 4); ++j) {
        char t[8];
        std::snprintf(t, sizeof t, j == i ? "[%02X " : "%02X ", sent[j]);
        around += t;
      }
      stray.push_back("at byte " + std::to_string(i) + " of " + std::to_string(length) + ": " +
                      around);
    }
  }
  return stray;
}

struct Outcome {
  std::int16_t loaded = -1, started = -1;
};

Outcome downloadAndStart(const Bytes& image) {
  Outcome o;
  o.loaded = LoadBootStrap(image.data(), static_cast<word>(image.size()));
  if (o.loaded == ok) o.started = StartBootStrap();
  return o;
}

// A run as it must end: the image in place and started at 0xF420, or a failure; no hazard; no
// stray block in what went out. A block that the line changed on its way into the ECU only,
// alike in two bytes so that its sum still holds, is accepted by the loader and goes unseen on
// the PC's side: then, and only then, what starts may not be the image (and its self-check
// keeps it silent).
void expectSound(ModelPc& pc, const Image& image, const Outcome& o, bool mustSucceed) {
  LoaderLine& line = pc.line();
  std::vector<std::string> hazards = line.hazards();
  if (line.tookAGarbledBlockUnseen())
    std::erase(hazards, std::string("a start of memory that does not hold the image"));
  EXPECT_EQ(hazards, std::vector<std::string>{});
  EXPECT_EQ(strayBlocks(line.fromPc(), image.bytes), std::vector<std::string>{});
  const bool success = o.loaded == ok && o.started == ok;
  if (success) {
    EXPECT_TRUE(line.started());
    EXPECT_TRUE(line.startedTheImage() || line.tookAGarbledBlockUnseen());
  } else {
    EXPECT_FALSE(mustSucceed) << "load " << o.loaded << ", start " << o.started;
  }
}

// ---- scripted faults ---------------------------------------------------------------------

// Where a fault falls: the n-th byte the PC sends, or the n-th answer of the loader, counted
// in a download that has gone well so far.
struct At {
  std::function<std::size_t(const Image&)> pcByte, answer;
};
std::function<std::size_t(const Image&)> fixed(std::size_t n) {
  return [n](const Image&) { return n; };
}
// Byte `k` of block `b` (the last block for b < 0); its answer.
std::function<std::size_t(const Image&)> blockByte(int b, std::size_t k) {
  return [b, k](const Image& i) { return 9 + 18 * (b < 0 ? i.blocks() - 1 : b) + k; };
}
std::function<std::size_t(const Image&)> blockAnswer(int b) {
  return [b](const Image& i) { return 2 + (b < 0 ? i.blocks() - 1 : b); };
}
std::function<std::size_t(const Image&)> startAnswer() {
  return [](const Image& i) { return 2 + i.blocks(); };
}
std::function<std::size_t(const Image&)> startByte(std::size_t k) {
  return [k](const Image& i) { return 9 + 18 * i.blocks() + k; };
}

struct ScriptedCase {
  const char* what;
  std::vector<std::pair<std::function<std::size_t(const Image&)>, Fault>> pcFaults, answerFaults;
  bool succeeds;  // under every reading
  bool programSilent = false;
  std::map<std::size_t, std::uint8_t> ecuFlips = {};
  bool unseen = false;  // the loader accepts a block garbled past its sum
  bool imageStarts = true;
};

const ScriptedCase scriptedCases[] = {
    // The test byte cannot be sent again: its failures end the download.
    {"test byte garbled", {{fixed(0), Fault::flip}}, {}, false},
    {"test byte's answer lost", {}, {{fixed(0), Fault::lost}}, false},
    {"test byte's answer garbled", {}, {{fixed(0), Fault::flip}}, false},
    {"load header garbled", {{fixed(3), Fault::flip}}, {}, true},
    {"load header short of a byte", {{fixed(3), Fault::lost}}, {}, true},
    {"load header with a noise byte", {{fixed(3), Fault::noise}}, {}, true},
    {"load header's answer lost", {}, {{fixed(1), Fault::lost}}, true},
    {"block broken off at its first byte", {{blockByte(5, 0), Fault::lost}}, {}, true},
    {"block broken off at its middle byte", {{blockByte(5, 9), Fault::lost}}, {}, true},
    {"block broken off at its last byte", {{blockByte(5, 17), Fault::lost}}, {}, true},
    {"block garbled at its first byte", {{blockByte(5, 0), Fault::flip}}, {}, true},
    {"block with a noise byte in the middle", {{blockByte(5, 9), Fault::noise}}, {}, true},
    {"block with a noise byte after its last", {{blockByte(5, 17), Fault::noise}}, {}, true},
    {"a lost 0x55", {}, {{blockAnswer(5), Fault::lost}}, true},
    {"a garbled 0x55", {}, {{blockAnswer(5), Fault::flip}}, true},
    {"a noise byte after a 0x55", {}, {{blockAnswer(5), Fault::noise}}, true},
    {"a garbled 0xFE",
     {{blockByte(5, 9), Fault::flipAtEcu}},
     {{blockAnswer(5), Fault::flip}},
     true},
    {"a byte garbled on the ECU's side only", {{blockByte(5, 9), Fault::flipAtEcu}}, {}, true},
    {"a byte lost on the ECU's side only", {{blockByte(5, 9), Fault::lostAtEcu}}, {}, true},
    {"last block's count garbled", {{blockByte(-1, 1), Fault::flip}}, {}, true},
    {"last block short of a byte", {{blockByte(-1, 1), Fault::lost}}, {}, true},
    {"last block's answer lost", {}, {{blockAnswer(-1), Fault::lost}}, true},
    // A start header garbled on the line may have started a program anywhere: no second one.
    {"start header garbled", {{startByte(4), Fault::flip}}, {}, false},
    // Two bytes garbled alike on the way into the ECU pass the sum: the loader takes a header
    // with a block length of 50, and counts the blocks that follow by it.
    {"load header taken with another block length",
     {},
     {},
     true,
     false,
     {{5, 0x20}, {7, 0x20}},
     true},
    {"two bytes of a block garbled alike on the ECU's side",
     {},
     {},
     true,
     false,
     {{9 + 18 * 5 + 3, 0x20}, {9 + 18 * 5 + 9, 0x20}},
     true,
     false},
    {"start header's answer lost", {}, {{startAnswer(), Fault::lost}}, true},
    {"start header's answer lost, the program silent",
     {},
     {{startAnswer(), Fault::lost}},
     false,
     true},
};

struct ScriptedRun {
  const ScriptedCase* c;
  const Image* image;
  const LoaderReading* reading;
};

void PrintTo(const ScriptedRun& run, std::ostream* os) {
  *os << run.c->what << ", " << run.image->name << ", " << run.reading->name;
}

class ScriptedFaults : public testing::TestWithParam<ScriptedRun> {};

TEST_P(ScriptedFaults, EndInTheImageStartedOrAFailureAndNeverInAHazard) {
  const ScriptedRun& run = GetParam();
  ModelPc pc(*run.reading, run.image->bytes);
  for (const auto& [at, fault] : run.c->pcFaults) pc.line().pcFaults[at(*run.image)] = fault;
  for (const auto& [at, fault] : run.c->answerFaults)
    pc.line().answerFaults[at(*run.image)] = fault;
  pc.line().programAnswers = !run.c->programSilent;
  pc.line().ecuFlips = run.c->ecuFlips;
  expectSound(pc, *run.image, downloadAndStart(run.image->bytes), run.c->succeeds);
  EXPECT_EQ(pc.line().tookAGarbledBlockUnseen(), run.c->unseen);
  if (run.c->succeeds) {
    EXPECT_EQ(pc.line().startedTheImage(), run.c->imageStarts);
  }
}

std::vector<ScriptedRun> scriptedRuns() {
  std::vector<ScriptedRun> runs;
  for (const ScriptedCase& c : scriptedCases)
    for (const Image& image : images)
      for (const LoaderReading& reading : loaderReadings) runs.push_back({&c, &image, &reading});
  return runs;
}

std::string scriptedName(const testing::TestParamInfo<ScriptedRun>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = info.param.c->what; *p; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name + "_" + info.param.image->name + "_" + info.param.reading->name;
}

INSTANTIATE_TEST_SUITE_P(EachStep, ScriptedFaults, testing::ValuesIn(scriptedRuns()), scriptedName);

// ---- seeded faults ----------------------------------------------------------------------

struct SeededRun {
  const Image* image;
  const LoaderReading* reading;
  bool atEcuToo;
};

void PrintTo(const SeededRun& run, std::ostream* os) {
  *os << run.image->name << ", " << run.reading->name
      << (run.atEcuToo ? ", faults on the way into the ECU too" : "");
}

class SeededFaults : public testing::TestWithParam<SeededRun> {};

// At 1 % of the bytes flipped, lost or followed by noise, now and then on the way into the
// ECU only, 24 downloads of each image under each reading.
TEST_P(SeededFaults, EndInTheImageStartedOrAFailureAndNeverInAHazard) {
  const SeededRun& run = GetParam();
  unsigned succeeded = 0, recoveries = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModelPc pc(*run.reading, run.image->bytes);
    pc.line().seed(seed, 0.01, run.atEcuToo);
    const Outcome o = downloadAndStart(run.image->bytes);
    expectSound(pc, *run.image, o, false);
    succeeded += o.loaded == ok && o.started == ok;
    recoveries += C509.Recoveries();
  }
  std::printf("%u of 24 succeeded, %u recoveries\n", succeeded, recoveries);
}

std::vector<SeededRun> seededRuns() {
  std::vector<SeededRun> runs;
  for (const Image& image : images)
    for (const LoaderReading& reading : loaderReadings)
      for (bool atEcuToo : {false, true}) runs.push_back({&image, &reading, atEcuToo});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(OnePercent, SeededFaults, testing::ValuesIn(seededRuns()),
                         [](const testing::TestParamInfo<SeededRun>& info) {
                           return std::string(info.param.image->name) + "_" +
                                  info.param.reading->name +
                                  (info.param.atEcuToo ? "_AtEcuToo" : "");
                         });

}  // namespace
