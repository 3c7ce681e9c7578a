// The bootstrap download: the embedded images into the virtual ECU's loader on the virtual
// clock, block by block, and the started program answering; a second run that finds the
// program of the first one running; a start whose answer is lost; small images, the keyboard
// between blocks and the failures of each step against a scripted loader.
#include "bootstrap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bootstrap_images.h"
#include "ecu_pc.h"
#include "globals.h"
#include "lifetime.h"
#include "loader_pc.h"
#include "modes.h"
#include "run.h"

namespace {

using platform::Nanos;
constexpr Nanos kMs = 1'000'000;

// ---- against a scripted loader -------------------------------------------------------------

// The program's loader client (C509) in use, set up as the scripted loader's client is.
struct LoadBootStrapTest : LoaderPc {
  void SetUp() override {
    LoaderPc::SetUp();
    if (HasFatalFailure()) return;
    C509.SCheckSum = 0;
    C509.SetTimeoutValue(20);
    ecu = &C509;
  }
  void TearDown() override {
    ecu = &flash;
    C509.SCheckSum = 0;
    C509.SetTimeoutValue(2);
    LoaderPc::TearDown();
  }
};

TEST_F(LoadBootStrapTest, PausesAfterTheTestByteAndAfterEveryBlock) {
  script({testByte(), header(), block(), block(0xFE), block(), block()});
  std::vector<Nanos> ended;  // when each PC byte had gone out
  peer().onReceive = [this, &ended, inner = peer().onReceive](std::uint8_t b) {
    ended.push_back(machine().now());
    inner(b);
  };
  const Bytes image = pattern(32);
  ASSERT_EQ(LoadBootStrap(image.data(), 32), ok);
  ASSERT_EQ(ended.size(), 9 + 4 * kBlock);

  const Nanos frame = peer().format().frameNanos();
  // From the end of the last byte of one unit to the end of the first byte of the next: the
  // loader's answer, the pause, the next byte.
  auto gapAfter = [&](std::size_t bytes) { return ended[bytes] - ended[bytes - 1]; };
  EXPECT_GE(gapAfter(1), 1 * kMs + 2 * frame);
  EXPECT_LT(gapAfter(1), 2 * kMs);
  for (std::size_t k : {1, 3}) {  // after the first block, and after the retried one
    SCOPED_TRACE(k);
    EXPECT_GE(gapAfter(9 + k * kBlock), 5 * kMs + 2 * frame);
    EXPECT_LT(gapAfter(9 + k * kBlock), 6 * kMs);
  }
  // A retry follows its failed attempt without the pause: only the port set-up (10 ms) lies
  // between them.
  EXPECT_LT(gapAfter(9 + 2 * kBlock), 11 * kMs);
}

TEST_F(LoadBootStrapTest, EachStepsFailureIsReturnedAndEndsTheDownload) {
  struct Case {
    const char* what;
    std::size_t imageSize;
    std::vector<Unit> units;
    std::int16_t result;
    std::size_t bytesSent;
    int portSetUps;
  };
  const std::vector<Unit> fiveTimes(5, block(0xFE));
  auto then = [](std::vector<Unit> first, const std::vector<Unit>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  };
  // Five headers refused, with a block of fillers between each two (a header right after a
  // header would make a stretch that passes for one), refused too.
  std::vector<Unit> fiveHeaders = {header(0xFF)};
  for (int i = 0; i < 4; ++i) fiveHeaders.insert(fiveHeaders.end(), {{8, 0xFF}, header(0xFF)});
  const Case cases[] = {
      // The test byte again, which a loader that the line kept the first one from measures;
      // then the read of one EEPROM byte that the bootstrap program of an earlier run would
      // answer, tried five times (seven bytes each; the adapter's power switched on first, and
      // the port set up between the tries).
      {"no answer to the test byte", 40, {testByte(-1)}, errReceiveTimeout, 2 + 5 * 7, 5},
      {"test byte answered wrongly", 40, {testByte(0xAA)}, errUnknown, 1, 0},
      // A header refused cleanly is tried like a block.
      {"load header refused every time", 40, then({testByte()}, fiveHeaders), errHeader, 1 + 9 * 8,
       4},
      {"second block on every attempt", 40, then({testByte(), header(), block()}, fiveTimes),
       errCheckSum, 9 + 6 * kBlock, 4},
      {"closing empty block on every attempt", 16, then({testByte(), header(), block()}, fiveTimes),
       errCheckSum, 9 + 6 * kBlock, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.units);
    peer().clearFromPc();
    const Bytes image = pattern(c.imageSize);
    machine().startRecording();
    EXPECT_EQ(LoadBootStrap(image.data(), static_cast<word>(c.imageSize)), c.result);
    EXPECT_EQ(portSetUps(machine().stopRecording()), c.portSetUps);
    EXPECT_EQ(sent().size(), c.bytesSent);
    EXPECT_EQ(ecu->GetErrorCode(), c.result);
  }
}

TEST_F(LoadBootStrapTest, EscTakesEffectAfterTheBlockInFlightAndLeavesTheErrorCode) {
  struct Case {
    const char* what;
    std::size_t imageSize;
    std::size_t escDuringBlock;  // counted from 1
    std::vector<Unit> units;
    std::size_t blocksSent;
  };
  const Case cases[] = {
      // The second block is refused once; its retry still goes out, then the download stops.
      {"a block retried", 64, 2, {testByte(), header(), block(), block(0xFE), block()}, 3},
      // The last block was short and closed the download.
      {"the short last block", 40, 3, {testByte(), header(), block(), block(), block()}, 3},
      // Every block was full: the closing empty block is not sent, the download stays open.
      {"the last full block", 32, 2, {testByte(), header(), block(), block()}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.units);
    peer().clearFromPc();
    const std::size_t escAt = 9 + (c.escDuringBlock - 1) * kBlock + 1;
    peer().onReceive = [this, escAt, inner = peer().onReceive](std::uint8_t b) {
      inner(b);
      if (sent().size() == escAt) keys().push("\x1b");
    };
    const Bytes image = pattern(c.imageSize);
    EXPECT_EQ(LoadBootStrap(image.data(), static_cast<word>(c.imageSize)), errBreak);
    EXPECT_EQ(sent().size(), 9 + c.blocksSent * kBlock);
    EXPECT_EQ(ecu->GetErrorCode(), ok) << "the code of the last block stays";
    EXPECT_FALSE(keys().hit());
  }
}

// ---- on the virtual ECU ----------------------------------------------------------------------

// The console's first phase on the virtual ECU of `board`, checked as it is set up.
class TestedEcuPc : public EcuPc {
 public:
  explicit TestedEcuPc(sim::BoardKind board) : EcuPc(board) { EXPECT_EQ(problem(), ""); }
};

// What the PC sent for a download: the test byte, the load header, then blocks of 18 bytes.
struct Download {
  Bytes testByte, header;
  std::vector<Bytes> blocks;
  Bytes rest;  // a tail shorter than a block
};

Download split(const Bytes& sent) {
  Download d;
  auto at = sent.begin();
  auto take = [&](std::size_t n) {
    const std::size_t k = std::min<std::size_t>(n, sent.end() - at);
    Bytes part(at, at + k);
    at += k;
    return part;
  };
  d.testByte = take(1);
  d.header = take(8);
  while (sent.end() - at >= static_cast<std::ptrdiff_t>(kBlock)) d.blocks.push_back(take(kBlock));
  d.rest = take(kBlock);
  return d;
}

const Bytes loadHeader = {0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6};

struct ImageCase {
  const char* name;
  sim::BoardKind board;
  const unsigned char* image;
  std::size_t size;
};

class EmbeddedImages : public testing::TestWithParam<ImageCase> {};

TEST_P(EmbeddedImages, GoIntoTheLoaderBlockByBlockAndTheStartedProgramAnswers) {
  const ImageCase& c = GetParam();
  TestedEcuPc pc(c.board);
  const Bytes image(c.image, c.image + c.size);

  ASSERT_EQ(LoadBootStrap(image.data(), static_cast<word>(c.size)), ok);
  EXPECT_EQ(ecu->GetErrorCode(), ok);

  const Download d = split(pc.line().sent());
  EXPECT_EQ(d.testByte, Bytes{0x00});
  EXPECT_EQ(d.header, loadHeader);
  // The images' layout makes their last block a short one of 15 bytes.
  const std::size_t fullBlocks = c.size / 16;
  ASSERT_EQ(c.size % 16, 15u);
  ASSERT_EQ(d.blocks.size(), fullBlocks + 1);
  for (std::size_t i = 0; i < fullBlocks; ++i)
    EXPECT_EQ(d.blocks[i], loaderBlock(image.data() + 16 * i, 16)) << "block " << i;
  EXPECT_EQ(d.blocks.back()[0], 0x02);
  EXPECT_EQ(d.blocks.back()[1], 15);
  EXPECT_EQ(d.blocks.back(), loaderBlock(image.data() + 16 * fullBlocks, 15));
  EXPECT_TRUE(d.rest.empty()) << "no empty block after a short last one";
  EXPECT_EQ(pc.xram(c.size), image);
  EXPECT_EQ(pc.target().chip().loader().state(), sim::BootstrapLoader::State::waitingForHeader);

  // The console's next steps: start the program, wait 1 s, set the port up again.
  ASSERT_EQ(C509.Run(0xF420), ok);
  EXPECT_TRUE(pc.target().chip().programRunning());
  dos::delay(1000);
  ASSERT_EQ(C509.Init(), ok);

  // A read of 16 EEPROM bytes from address 0x10, and its answer.
  Bytes request = {0x46, 0x55 + 4, 0x98, 0x10, 0x00, 0x10};
  byte sum = 0;
  for (byte b : request) sum = static_cast<byte>(sum + b);
  request.push_back(static_cast<byte>(-sum));
  for (byte b : request) ASSERT_EQ(C509.SendByte(b), ok);
  Bytes answer(3 + 16 + 1);
  for (byte& b : answer) ASSERT_EQ(C509.ReceiveByte(b), ok);

  const auto& eeprom = pc.target().eeprom(0).contents();
  Bytes expected = {0x50, 0x55 + 17, 0x98};
  expected.insert(expected.end(), eeprom.begin() + 0x10, eeprom.begin() + 0x20);
  sum = 0;
  for (byte b : expected) sum = static_cast<byte>(sum + b);
  expected.push_back(static_cast<byte>(-sum));
  EXPECT_EQ(answer, expected);
}

INSTANTIATE_TEST_SUITE_P(Boards, EmbeddedImages,
                         testing::Values(ImageCase{"Januar5", sim::BoardKind::j5,
                                                   BootStrapDataBOOTJ5, sizeof BootStrapDataBOOTJ5},
                                         ImageCase{"Mikas7", sim::BoardKind::m7,
                                                   BootStrapDataBOOTM7,
                                                   sizeof BootStrapDataBOOTM7}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadBootStrapOnTheEcu, ImagesOfWholeBlocksAreClosedByTheEmptyLastBlock) {
  const Bytes emptyBlock = {0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD};
  for (std::size_t size : {32, 0}) {
    SCOPED_TRACE(size);
    TestedEcuPc pc(sim::BoardKind::j5);
    const Bytes image = pattern(size);
    ASSERT_EQ(LoadBootStrap(image.data(), static_cast<word>(size)), ok);

    const Download d = split(pc.line().sent());
    EXPECT_EQ(d.testByte, Bytes{0x00});
    EXPECT_EQ(d.header, loadHeader);
    std::vector<Bytes> blocks;
    for (std::size_t at = 0; at < size; at += 16) blocks.push_back(loaderBlock(&image[at], 16));
    blocks.push_back(emptyBlock);
    EXPECT_EQ(d.blocks, blocks);
    EXPECT_TRUE(d.rest.empty());
    EXPECT_EQ(pc.xram(size), image);
    EXPECT_EQ(pc.target().chip().loader().state(), sim::BootstrapLoader::State::waitingForHeader)
        << "the download is closed";
  }
}

TEST(LoadBootStrapOnTheEcu, KeysOtherThanEscAreConsumed) {
  TestedEcuPc pc(sim::BoardKind::m7);
  const Bytes image = pattern(40);
  pc.keys().push("q");
  std::size_t bytes = 0;
  pc.line().onTransmit = [&](std::uint8_t) {
    if (++bytes == 9 + kBlock + 1) pc.keys().push("\r");  // during the second block
  };
  ASSERT_EQ(LoadBootStrap(image.data(), 40), ok);
  EXPECT_FALSE(pc.keys().hit());
  EXPECT_EQ(split(pc.line().sent()).blocks.size(), 3u);
  EXPECT_EQ(pc.xram(40), image);
}

TEST(LoadBootStrapOnTheEcu, EscLeavesTheDownloadOpen) {
  TestedEcuPc pc(sim::BoardKind::j5);
  const Bytes image(BootStrapDataBOOTJ5, BootStrapDataBOOTJ5 + sizeof BootStrapDataBOOTJ5);
  std::size_t bytes = 0;
  pc.line().onTransmit = [&](std::uint8_t) {
    if (++bytes == 9 + 4 * kBlock + 1) pc.keys().push("\x1b");  // during the fifth block
  };
  EXPECT_EQ(LoadBootStrap(image.data(), static_cast<word>(image.size())), errBreak);
  EXPECT_EQ(ecu->GetErrorCode(), ok);
  EXPECT_EQ(split(pc.line().sent()).blocks.size(), 5u);
  constexpr std::size_t loaded = 80;  // five blocks of 16 bytes
  EXPECT_EQ(pc.xram(loaded), Bytes(image.begin(), image.begin() + loaded));
  EXPECT_EQ(pc.target().chip().loader().state(), sim::BootstrapLoader::State::loading);
}

// The console's steps after the download: start the program, wait a second, set the port up.
void startAndSetUp() {
  ASSERT_EQ(StartBootStrap(), ok);
  dos::delay(1000);
  ASSERT_EQ(C509.Init(), ok);
}

// The adapter as the next run's program finds it: powered, with no switch-off counting down from
// the requests of the run before.
void asTheNextRunFindsTheAdapter() { flash.PowerOn(0); }

const Bytes readOneByte = {0x46, 0x59, 0x98, 0x00, 0x00, 0x01, 0xC8};

// A second run without an ignition cycle finds the bootstrap program of the first one still
// running (the Январь-5 one after its reset command too): it ignores the test byte, sent twice,
// and answers the read of one EEPROM byte. Nothing is loaded or started.
TEST_P(EmbeddedImages, ASecondRunFindsTheProgramRunningAndSkipsTheDownload) {
  const ImageCase& c = GetParam();
  TestedEcuPc pc(c.board);
  ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
  startAndSetUp();
  flash.Reset();  // the first run's last request
  asTheNextRunFindsTheAdapter();

  pc.line().clear();
  EXPECT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
  EXPECT_EQ(StartBootStrap(), ok);
  Bytes expected = {0x00, 0x00};
  append(expected, readOneByte);
  EXPECT_EQ(pc.line().sent(), expected);
  EXPECT_TRUE(pc.target().chip().programRunning());
}

// A test byte that the line kept from the loader (lost on its way into the unit; the PC heard
// its echo): the loader still waits for its first byte and would measure the rate from the
// first byte of the read that asks for a program, a wrong one, and take what follows for other
// bytes (blocks of 248 bytes once). The test byte goes out again, and the download goes on.
TEST_P(EmbeddedImages, ATestByteTheLoaderMissedIsSentAgain) {
  const ImageCase& c = GetParam();
  EcuPc pc(c.board, "side=ecu,lose=0");
  ASSERT_EQ(pc.problem(), "");
  ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
  EXPECT_EQ(Bytes(pc.line().sent().begin(), pc.line().sent().begin() + 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(pc.xram(c.size), Bytes(c.image, c.image + c.size));
  EXPECT_EQ(pc.target().hazardCount(), 0u);
}

// The program that runs is checked by its own CRC of the image in the XRAM, after the start and
// again when a second run finds it running. Two bytes of its first instruction garbled alike on
// their way into the ECU pass the block's sum and lie in the code the program's self-check
// cannot vouch for: the program starts and answers, but the check finds it, both times.
TEST_P(EmbeddedImages, TheProgramStartedIsCheckedAgainstTheImageEachRun) {
  const ImageCase& c = GetParam();
  const byte request[] = {0x46,
                          0x5B,
                          0x99,
                          0x01,
                          0x00,
                          0xF4,
                          static_cast<byte>(c.size),
                          static_cast<byte>(c.size >> 8)};
  Bytes crcRequest(std::begin(request), std::end(request));
  byte sum = 0;
  for (byte b : crcRequest) sum = static_cast<byte>(sum + b);
  crcRequest.push_back(static_cast<byte>(-sum));
  for (const auto& [options, image] :
       {std::pair{"", true}, std::pair{"side=ecu,flip=block:2+1:3:block:2+2:3", false}}) {
    SCOPED_TRACE(options);
    EcuPc pc(c.board, options);
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    startAndSetUp();
    pc.line().clear();
    EXPECT_EQ(CheckStartedProgram(c.image, static_cast<word>(c.size)) == ok, image);
    const Bytes& sent = pc.line().sent();
    ASSERT_GE(sent.size(), crcRequest.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), crcRequest);
    EXPECT_EQ(sent.size(), image ? 9u : 5 * 9u) << "a CRC that disagrees is asked again";

    // The second run finds the program running and asks the same.
    asTheNextRunFindsTheAdapter();
    pc.line().clear();
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    ASSERT_EQ(StartBootStrap(), ok);
    EXPECT_EQ(CheckStartedProgram(c.image, static_cast<word>(c.size)) == ok, image);
    EXPECT_EQ(Bytes(pc.line().sent().end() - 9, pc.line().sent().end()), crcRequest);
  }
}

// The start header's answer is lost: the loader has started the program, which no filler gets
// an answer from; after its second to set itself up, it answers the read of one EEPROM byte.
TEST_P(EmbeddedImages, AStartWhoseAnswerIsLostIsConfirmedByTheProgram) {
  const ImageCase& c = GetParam();
  TestedEcuPc pc(c.board);
  const Bytes start = {0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A};
  pc.line().loseAnswerTo(start);
  ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
  pc.line().clear();
  const platform::Nanos before = pc.machine().now();
  EXPECT_EQ(StartBootStrap(), ok);
  EXPECT_GE(pc.machine().now() - before, 1000 * kMs);
  const Bytes& sent = pc.line().sent();
  ASSERT_GT(sent.size(), start.size() + readOneByte.size());
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), start) << "the start header once";
  EXPECT_EQ(Bytes(sent.end() - 7, sent.end()), readOneByte);
  for (auto b = sent.begin() + 8; b != sent.end() - 7; ++b) EXPECT_GT(*b, 0x02) << "fillers only";
  EXPECT_TRUE(pc.target().chip().programRunning());
}

// An adapter's latency hands the echoes and answers over in bursts, which the PC's side passes
// to the UART at the line's pace: no byte is lost and nothing is in doubt. A block held up
// whole on the line, its echoes and answer arriving at once, overruns the receive FIFO: the
// loader is brought back and the block is stored once.
TEST_P(EmbeddedImages, LatencyRaisesNoDoubtAndABlockHeldUpWholeIsStoredOnce) {
  const ImageCase& c = GetParam();
  struct Case {
    const char* options;
    bool recovered;
  };
  for (const Case k :
       {Case{"latency=16", false}, Case{"latency=100", false}, Case{"hold=block:63", true}}) {
    SCOPED_TRACE(k.options);
    EcuPc pc(c.board, k.options);
    ASSERT_EQ(pc.problem(), "");
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    EXPECT_EQ(C509.Recoveries() != 0, k.recovered);
    EXPECT_EQ(pc.xram(c.size), Bytes(c.image, c.image + c.size));
    startAndSetUp();
    EXPECT_TRUE(pc.target().chip().programRunning());
    EXPECT_EQ(pc.target().hazardCount(), 0u);
  }
}

// A block whose answer is lost is waited for as long as the loader takes to answer and the
// adapter's latency, which the echoes measure, rounded up to ticks and one tick more (a wait of
// n ticks lasts n - 1 to n periods), 2 ticks at least: no longer the loader client's 20 ticks.
TEST(LoadBootStrapOnTheEcu, ALostAnswerIsWaitedForTheLoadersAnswerTimeAndTheLatency) {
  struct Case {
    const char* options;
    std::int16_t ticks;
  };
  for (const Case c : {Case{"", 2}, Case{"latency=16", 2}, Case{"latency=100", 3}}) {
    SCOPED_TRACE(c.options);
    EcuPc pc(sim::BoardKind::j5, c.options);
    ASSERT_EQ(C509.InitC509(), ok);
    ASSERT_EQ(C509.Setup(0xF400, 16), ok);
    EXPECT_EQ(C509.FollowingTicks(), c.ticks);
    Bytes data = pattern(16);
    const Bytes unit = loaderBlock(data.data(), 16);
    pc.line().loseAnswerTo(unit);
    platform::Nanos lastEcho = 0;
    std::size_t arrived = 0;
    pc.line().onArrival = [&](std::uint8_t) {
      if (++arrived == unit.size()) lastEcho = pc.machine().now();
    };
    EXPECT_NE(C509.WriteData(0xF400, data.data(), 16), ok);
    EXPECT_TRUE(C509.LoaderInDoubt());
    const platform::Nanos waited = pc.machine().now() - lastEcho;
    EXPECT_GT(waited, platform::tickNanos(c.ticks - 1));
    EXPECT_LE(waited, platform::tickNanos(c.ticks) + 1'000'000);
  }
}

// One USB packet held 100 ms during the download, at 1 ms of latency otherwise: a block's echoes
// may come too late for the loader's answer time, which costs one recovery at most.
TEST_P(EmbeddedImages, OneSlowPacketCostsTheDownloadOneRecoveryAtMost) {
  const ImageCase& c = GetParam();
  for (const char* at : {"100", "300", "500"}) {
    SCOPED_TRACE(at);
    EcuPc pc(c.board, std::string("latency=1,slow=") + at + ":100");
    ASSERT_EQ(pc.problem(), "");
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    EXPECT_LE(C509.Recoveries(), 1u);
    EXPECT_EQ(pc.xram(c.size), Bytes(c.image, c.image + c.size));
    startAndSetUp();
    EXPECT_TRUE(pc.target().chip().programRunning());
  }
}

// A start header that the line garbled may have started a program anywhere: two flips of bit 0
// that keep its sum start one at 0xF421, and the loader's acknowledge comes back: nothing more
// goes out after it. One flip has it refused (0xFE, no acknowledge); the fillers after it are
// answered as the loader answers them, and the start header goes out again and starts the image.
TEST_P(EmbeddedImages, AStartHeaderWhoseEchoCameBackWrongIsAStartOnlyWhenRefused) {
  const ImageCase& c = GetParam();
  const Bytes start{0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A};
  {
    EcuPc pc(c.board, "flip=start+3:0:start+4:0");
    ASSERT_EQ(pc.problem(), "");
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    pc.line().clear();
    EXPECT_NE(StartBootStrap(), ok);
    EXPECT_EQ(pc.line().sent(), start);
    EXPECT_EQ(pc.target().chip().loader().startAddress(), 0xF421);
  }
  {
    EcuPc pc(c.board, "flip=start+5:0");
    ASSERT_EQ(pc.problem(), "");
    ASSERT_EQ(LoadBootStrap(c.image, static_cast<word>(c.size)), ok);
    pc.line().clear();
    EXPECT_EQ(StartBootStrap(), ok);
    const Bytes sent = pc.line().sent();
    ASSERT_GT(sent.size(), 2 * start.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8), start);
    EXPECT_EQ(Bytes(sent.end() - 8, sent.end()), start);
    EXPECT_EQ(pc.target().chip().loader().startAddress(), 0xF420);
    EXPECT_EQ(pc.xram(c.size), Bytes(c.image, c.image + c.size));
  }
}

// A unit whose crystal the host does not expect (it takes every unit to run at 16 MHz): a
// Микас-7 at 12 MHz makes 37500 Bd for 38400 (-2.3 %), which mid-bit sampling holds, and the
// run's first phase goes through. With the PC's side of the wire forced to 57600 Bd (a hook of
// the virtual ECU: the program itself refuses that rate) the C509 makes 53571 Bd (-7 %): the
// bytes garble both ways, and the run ends with the download's message, the loader having
// started nothing that is not the image.
TEST(ForeignCrystal, ARateTheLoaderCannotMatchEndsTheRunWithTheDownloadsMessage) {
  const Bytes image(BootStrapDataBOOTM7, BootStrapDataBOOTM7 + sizeof BootStrapDataBOOTM7);
  for (const double forced : {0.0, 57600.0}) {
    SCOPED_TRACE(forced);
    EcuPc pc(sim::BoardKind::m7, "osc=12");
    ASSERT_EQ(pc.problem(), "");
    if (forced > 0) pc.simLine().forcePcRate(forced);
    int status = 0;
    try {
      StartRun(readM7, 1, 38400);
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    const sim::Ecu& ecu = pc.target();
    if (forced == 0) {
      EXPECT_EQ(status, 0) << pc.console();
      EXPECT_TRUE(ecu.chip().programRunning());
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_TRUE(pc.console().ends_with("\nОшибка записи/чтения.\r")) << pc.console();
    }
    if (ecu.chip().programRunning()) {
      EXPECT_EQ(pc.xram(image.size()), image);
    }
    EXPECT_EQ(ecu.hazardCount(), 0u);
  }
}

}  // namespace
