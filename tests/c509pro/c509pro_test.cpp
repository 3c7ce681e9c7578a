// The bootstrap-loader client against a scripted C509 loader on the K-line: the exact bytes of
// the test byte, the headers and the blocks, the loader's answers, the retries of a block with
// the port set up between them, the blocks left in doubt, the local refusals, the echo failures
// and the download of an image file.
#include "c509pro.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "loader_pc.h"

namespace {

using Echo = ScriptedPeer::Echo;

using C509ProTest = LoaderPc;

TEST_F(C509ProTest, ConstructedWithAClearChecksumAndTwoTicksPerByte) {
  const TC509Pro fresh;
  EXPECT_EQ(fresh.SCheckSum, 0);
  EXPECT_EQ(fresh.timeoutRange, 2);
}

TEST_F(C509ProTest, TestByteIsAnsweredWithTheLoadersAcknowledge) {
  struct Case {
    int answer;
    std::int16_t result;
  };
  for (const Case& c : {Case{0x55, ok}, Case{0xFE, errUnknown}, Case{0x00, errUnknown}}) {
    SCOPED_TRACE(c.answer);
    peer().clearFromPc();
    script({testByte(c.answer)});
    EXPECT_EQ(loader.InitC509(), c.result);
    EXPECT_EQ(loader.GetErrorCode(), c.result);
    EXPECT_EQ(sent(), Bytes{0x00});
    EXPECT_EQ(loader.SCheckSum, 0) << "the test byte belongs to no block";
  }
}

// ---- headers -------------------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::function<std::int16_t(TC509Pro&)> send;
  Bytes bytes;
};

class Headers : public LoaderPc, public testing::WithParamInterface<HeaderCase> {};

TEST_P(Headers, GoOutWithTheirChecksumAndAreAcknowledged) {
  script({header()});
  EXPECT_EQ(GetParam().send(loader), ok);
  EXPECT_EQ(sent(), GetParam().bytes);
  EXPECT_EQ(loader.SCheckSum, 0);
  EXPECT_EQ(loader.GetErrorCode(), ok);
}

INSTANTIATE_TEST_SUITE_P(
    LoadAndStart, Headers,
    testing::Values(HeaderCase{"LoadAtF400",
                               [](TC509Pro& p) { return p.Setup(0xF400, 16); },
                               {0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}},
                    // The block length is taken modulo 256.
                    HeaderCase{"LoadWithLength254",
                               [](TC509Pro& p) { return p.Setup(0x1234, 254); },
                               {0x00, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x26}},
                    HeaderCase{"StartAtF420",
                               [](TC509Pro& p) { return p.Run(0xF420); },
                               {0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A}},
                    // Only address bits 15 to 0 are sent.
                    HeaderCase{"StartAboveSixtyFourK",
                               [](TC509Pro& p) { return p.Run(0x3F420); },
                               {0x00, 0x01, 0xF4, 0x20, 0xFF, 0xFF, 0xFF, 0x2A}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(C509ProTest, AcceptedLoadHeaderSetsTheRecordLength) {
  script({header()});
  ASSERT_EQ(loader.Setup(0xF400, 8), ok);
  EXPECT_EQ(TProtocol::data_length, 8);
}

TEST_F(C509ProTest, RefusedHeaderIsNotRetriedAndKeepsTheRecordLength) {
  struct Case {
    int answer;
    std::int16_t result;
  };
  for (const Case& c : {Case{0xFF, errHeader}, Case{0xFE, errCheckSum}, Case{0x12, errUnknown},
                        Case{-1, errReceiveTimeout}}) {
    SCOPED_TRACE(c.answer);
    peer().clearFromPc();
    script({header(c.answer), header(c.answer)});
    machine().startRecording();
    EXPECT_EQ(loader.Setup(0xF400, 8), c.result);
    EXPECT_EQ(sent().size(), 8u);
    EXPECT_EQ(TProtocol::data_length, 16);

    peer().clearFromPc();
    EXPECT_EQ(loader.Run(0xF420), c.result);
    EXPECT_EQ(sent().size(), 8u);
    EXPECT_EQ(portSetUps(machine().stopRecording()), 0);
    EXPECT_EQ(loader.GetErrorCode(), c.result);
  }
}

// ---- blocks --------------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  std::size_t count;
  Bytes bytes;  // the block as it goes out
};

const Bytes sixteen = pattern(16);

Bytes dataBlock() {
  Bytes b{0x01};
  append(b, sixteen);
  return closedByXor(b);
}

Bytes tenByteBlock() {
  Bytes b{0x02, 0x0A};
  append(b, Bytes(sixteen.begin(), sixteen.begin() + 10));
  append(b, Bytes(5, 0xFF));
  return closedByXor(b);
}

Bytes emptyBlock() {
  Bytes b{0x02, 0x00};
  append(b, Bytes(15, 0xFF));
  b.push_back(0xFD);
  return b;
}

class Blocks : public LoaderPc, public testing::WithParamInterface<BlockCase> {};

TEST_P(Blocks, GoOutAsEighteenBytesClosedByTheirChecksum) {
  Bytes data = sixteen;
  script({block()});
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), static_cast<byte>(GetParam().count)), ok);
  EXPECT_EQ(sent(), GetParam().bytes);
  ASSERT_EQ(sent().size(), kBlock);
  EXPECT_EQ(loader.SCheckSum, 0);
  EXPECT_EQ(loader.GetErrorCode(), ok);
}

INSTANTIATE_TEST_SUITE_P(FullShortAndEmpty, Blocks,
                         testing::Values(BlockCase{"Full", 16, dataBlock()},
                                         BlockCase{"TenBytes", 10, tenByteBlock()},
                                         BlockCase{"Empty", 0, emptyBlock()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(C509ProTest, BlocksFollowTheAgreedRecordLength) {
  script({header(), {10, 0x55}, {10, 0x55}});
  ASSERT_EQ(loader.Setup(0xF400, 8), ok);
  peer().clearFromPc();
  Bytes data = pattern(8);
  ASSERT_EQ(loader.WriteData(0, data.data(), 8), ok);
  ASSERT_EQ(loader.WriteData(0, data.data(), 3), ok);
  Bytes expected = loaderBlock(data.data(), 8, 8);
  append(expected, loaderBlock(data.data(), 3, 8));
  EXPECT_EQ(sent(), expected);
}

TEST_F(C509ProTest, RefusalsSendNothing) {
  Bytes data = pattern(17);
  struct Case {
    const char* what;
    int memory;
    std::function<std::int16_t(TC509Pro&)> call;
    std::int16_t result;
  };
  const Case cases[] = {
      {"seventeen bytes", 1, [&](TC509Pro& p) { return p.WriteDataOnce(0, data.data(), 17); },
       errCounterOverflow},
      {"memory type 0", 0, [&](TC509Pro& p) { return p.WriteDataOnce(0, data.data(), 16); },
       errInvalidWrite},
      {"memory type 3", 3, [&](TC509Pro& p) { return p.WriteDataOnce(0, data.data(), 16); },
       errInvalidWrite},
      {"a read", 1, [&](TC509Pro& p) { return p.ReadData(0xF400, data.data(), 16); },
       errInvalidRead},
      {"a read of the EEPROM", 3, [&](TC509Pro& p) { return p.ReadData(0, data.data(), 1); },
       errInvalidRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    loader.SetMemoryType(c.memory);
    loader.SCheckSum = 0x5A;  // as a block abandoned half-way leaves it
    machine().startRecording();
    EXPECT_EQ(c.call(loader), c.result);
    EXPECT_TRUE(uartTrace(machine().stopRecording(), 0x3F8).empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(loader.GetErrorCode(), c.result);
  }
}

// ---- answers and retries -------------------------------------------------------------------

struct AnswerCase {
  int answer;
  std::int16_t result;
};

// The loader's answer as a test case's name: Answer0xFF, or NoAnswer.
std::string answerName(const testing::TestParamInfo<AnswerCase>& info) {
  if (info.param.answer < 0) return "NoAnswer";
  char name[24];
  std::snprintf(name, sizeof name, "Answer0x%02X", info.param.answer);
  return name;
}

class BlockAnswers : public LoaderPc, public testing::WithParamInterface<AnswerCase> {};

TEST_P(BlockAnswers, RefusedBlockIsTriedMaxAttemptTimesWithThePortSetUpBetween) {
  loader.SetMaxAttempt(3);
  const int answer = GetParam().answer;
  script({block(answer), block(answer), block(answer), block(0x55)});
  Bytes data = sixteen;
  machine().startRecording();
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), GetParam().result);
  EXPECT_EQ(portSetUps(machine().stopRecording()), 2);

  Bytes thrice = dataBlock();
  append(thrice, dataBlock());
  append(thrice, dataBlock());
  EXPECT_EQ(sent(), thrice) << "the whole block again on every attempt";
  EXPECT_EQ(loader.GetErrorCode(), GetParam().result);
  EXPECT_EQ(loader.SCheckSum, 0);
}

INSTANTIATE_TEST_SUITE_P(Loader, BlockAnswers,
                         testing::Values(AnswerCase{0xFF, errHeader},
                                         AnswerCase{0xFE, errCheckSum}),
                         answerName);

// An answer lost or garbled may have been 0x55: the loader may have stored the block, and the
// same block sent again would be stored after it, moving the rest of the program. The
// download ends at once instead.
class UnknownAnswers : public LoaderPc, public testing::WithParamInterface<AnswerCase> {};

TEST_P(UnknownAnswers, EndTheDownloadWithoutAnotherAttempt) {
  script({block(GetParam().answer), block(0x55)});
  Bytes data = sixteen;
  machine().startRecording();
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), GetParam().result);
  EXPECT_EQ(portSetUps(machine().stopRecording()), 0);
  EXPECT_EQ(sent(), dataBlock());
  EXPECT_EQ(loader.GetErrorCode(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Loader, UnknownAnswers,
                         testing::Values(AnswerCase{0x00, errUnknown}, AnswerCase{0x54, errUnknown},
                                         AnswerCase{-1, errReceiveTimeout}),
                         answerName);

// The fifth byte's echo comes back wrong, and the loader refuses the block right after its last
// byte: what a loader that counted the garbled byte does, and also what the line shows when a
// byte was held up on it and the loader's answer came in its place among the echoes. So the
// block is not sent again (in the second case it would be stored after itself): the loader is
// left in doubt, for the caller to reload it. (One wrong echo and a refusal once counted as a
// refusal, and a seeded run at 1 % stored a block twice.)
TEST_F(C509ProTest, BlockWithAWrongEchoAndARefusalIsLeftInDoubt) {
  std::size_t count = 0;
  peer().onReceive = [&](std::uint8_t) {
    peer().setEcho(sent().size() == 4 ? Echo::wrong : Echo::right);
    if (++count == kBlock) peer().send({0xFE});
  };
  Bytes data = sixteen;
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), errKLine);
  EXPECT_EQ(sent(), dataBlock());
  EXPECT_TRUE(loader.LoaderInDoubt());
}

// Every echo right and the block acknowledged, but the receiver overran on the way: bytes were
// lost that no gap shows (the loader's answer among them, or one the line added). The loader
// is in doubt, and the block is not sent again.
TEST_F(C509ProTest, BlockAnsweredAfterAnOverrunIsLeftInDoubt) {
  std::size_t count = 0;
  peer().onReceive = [&](std::uint8_t) {
    if (++count == kBlock) peer().sendAfterLoss(0x55);
  };
  Bytes data = sixteen;
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), errOverwrite);
  EXPECT_EQ(sent(), dataBlock());
  EXPECT_TRUE(loader.LoaderInDoubt());
}

// One echo never came and neither did an answer: the tenth byte was lost on the line, and the
// loader holds the rest of the block; or the echo and the loader's 0x55 were held up there, and
// it took the whole block. Filled up by a filler, the first loader refuses the block that
// filler completes and the second refuses the filler as a block type: the same on the line.
// The block is not sent again, which in the second case would store it after itself (a
// program started one block out of place): the loader is left in doubt, for the caller to
// reload it.
struct MissingEchoCase {
  const char* name;
  bool byteLost;
};

class MissingEcho : public LoaderPc, public testing::WithParamInterface<MissingEchoCase> {};

TEST_P(MissingEcho, LeavesTheLoaderInDoubtInsteadOfSendingTheBlockAgain) {
  script({header()});
  ASSERT_EQ(loader.Setup(0xF400, 16), ok);
  peer().clearFromPc();
  // Either way nothing answers the block: the lost byte's loader waits for one more, the other
  // loader's 0x55 is held up with the echo.
  std::size_t counted = 0;
  peer().onReceive = [&](std::uint8_t) {
    peer().setEcho(sent().size() == 9 ? Echo::none : Echo::right);
    if (!(GetParam().byteLost && sent().size() == 10)) ++counted;
  };
  Bytes data = sixteen;
  EXPECT_NE(loader.WriteData(0xF400, data.data(), 16), ok);
  EXPECT_TRUE(loader.LoaderInDoubt());
  EXPECT_EQ(sent(), dataBlock()) << "nothing that could store the block a second time";
  EXPECT_EQ(counted, GetParam().byteLost ? kBlock - 1 : kBlock);
}

INSTANTIATE_TEST_SUITE_P(Loader, MissingEcho,
                         testing::Values(MissingEchoCase{"byteLost", true},
                                         MissingEchoCase{"echoAndAnswerHeldUp", false}),
                         [](const testing::TestParamInfo<MissingEchoCase>& info) {
                           return std::string(info.param.name);
                         });

// A block whose echo came back wrong but which the loader accepted: what it stored is not known,
// and the block is not sent again; the loader is in doubt.
TEST_F(C509ProTest, BlockAcceptedAfterAWrongEchoIsLeftInDoubt) {
  std::size_t count = 0;
  peer().onReceive = [&](std::uint8_t) {
    peer().setEcho(sent().size() == 4 ? Echo::wrong : Echo::right);
    if (++count == kBlock) peer().send({0x55});
  };
  Bytes data = sixteen;
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), errKLine);
  EXPECT_EQ(sent().size(), kBlock);
  EXPECT_TRUE(loader.LoaderInDoubt());
}

TEST_F(C509ProTest, BlockAcceptedOnALaterAttemptIsOk) {
  script({block(0xFE), block(0xFF), block(0x55)});
  Bytes data = sixteen;
  machine().startRecording();
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), ok);
  EXPECT_EQ(portSetUps(machine().stopRecording()), 2);
  EXPECT_EQ(sent().size(), 3 * kBlock);
  EXPECT_EQ(loader.GetErrorCode(), ok);
}

TEST_F(C509ProTest, NoAttemptsSendNothingAndLeaveTheErrorCode) {
  loader.SetMaxAttempt(256);  // the low 8 bits: 0
  loader.SetErrorCode(errHeader);
  Bytes data = sixteen;
  machine().startRecording();
  EXPECT_EQ(loader.WriteData(0xF400, data.data(), 16), errHeader);
  EXPECT_TRUE(uartTrace(machine().stopRecording(), 0x3F8).empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(loader.GetErrorCode(), errHeader);
}

// ---- the echo ------------------------------------------------------------------------------

struct EchoCase {
  Echo echo;
  std::int16_t result;
  std::size_t headerBytes;  // what goes out of a header or block
  std::size_t blockBytes;
};

// The test byte stops at its echo. A header or block goes out whole at line rate whatever its
// echoes say (the loader counts what reaches it); the echoes are judged once it is out. Echoes
// that never come leave the line silent, and no answer is waited for. Either way the loader is
// left in doubt.
class EchoFailures : public LoaderPc, public testing::WithParamInterface<EchoCase> {};

TEST_P(EchoFailures, AreTheFirstFailuresCode) {
  peer().setEcho(GetParam().echo);
  loader.SetMaxAttempt(2);
  Bytes data = sixteen;
  struct Step {
    std::function<std::int16_t()> call;
    std::size_t bytes;
  };
  const Step steps[] = {
      {[&] { return loader.InitC509(); }, 1},
      {[&] { return loader.Setup(0xF400, 16); }, GetParam().headerBytes},
      {[&] { return loader.Run(0xF420); }, GetParam().headerBytes},
      {[&] { return loader.WriteData(0xF400, data.data(), 16); }, GetParam().blockBytes},
  };
  machine().startRecording();
  for (const Step& step : steps) {
    peer().clearFromPc();
    EXPECT_EQ(step.call(), GetParam().result);
    EXPECT_EQ(sent().size(), step.bytes);
    EXPECT_EQ(loader.GetErrorCode(), GetParam().result);
  }
  EXPECT_TRUE(loader.LoaderInDoubt());
  EXPECT_EQ(portSetUps(machine().stopRecording()), 0) << "a block in doubt is not tried again";
}

INSTANTIATE_TEST_SUITE_P(KLine, EchoFailures,
                         testing::Values(EchoCase{Echo::wrong, errKLine, 8, kBlock},
                                         EchoCase{Echo::none, errReceiveTimeout, 8, kBlock}),
                         [](const testing::TestParamInfo<EchoCase>& info) {
                           return std::string(ScriptedPeer::nameOf(info.param.echo));
                         });

// A block goes out whole at line rate even when its echoes stop coming from its fifth byte on;
// whatever sum the block left behind, the header after it starts its own.
TEST_F(C509ProTest, HeaderAfterABlockAbandonedHalfWayHasTheRightChecksum) {
  peer().onReceive = [this](std::uint8_t) {
    if (sent().size() == 4) peer().setEcho(Echo::none);
  };
  loader.SetMaxAttempt(1);
  Bytes data = sixteen;
  ASSERT_EQ(loader.WriteData(0xF400, data.data(), 16), errReceiveTimeout);
  ASSERT_EQ(sent().size(), kBlock);
  loader.SCheckSum = 0x5A;

  peer().setEcho(Echo::right);
  peer().clearFromPc();
  script({header()});
  EXPECT_EQ(loader.Setup(0xF400, 16), ok);
  EXPECT_EQ(sent(), (Bytes{0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, 0x12, 0xE6}));
}

TEST_F(C509ProTest, NoPortMeansNoByteOperation) {
  TProtocol::COMBase = 0;
  Bytes data = sixteen;
  EXPECT_EQ(loader.InitC509(), errInvalidCOM);
  EXPECT_EQ(loader.Setup(0xF400, 16), errInvalidCOM);
  EXPECT_EQ(loader.WriteDataOnce(0, data.data(), 16), errInvalidCOM);
  EXPECT_EQ(loader.Run(0xF420), errInvalidCOM);
  EXPECT_TRUE(sent().empty());
}

TEST_F(C509ProTest, ResetSendsNothingAndLeavesTheErrorCode) {
  loader.SetErrorCode(errCheckSum);
  machine().startRecording();
  EXPECT_EQ(loader.Reset(), ok);
  EXPECT_TRUE(uartTrace(machine().stopRecording(), 0x3F8).empty());
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(loader.GetErrorCode(), errCheckSum);
}

// ---- an image file -------------------------------------------------------------------------

class LoadAbsTest : public LoaderPc {
 protected:
  void SetUp() override {
    LoaderPc::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              ("c509pro_test_" + std::to_string(::getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    LoaderPc::TearDown();
  }

  std::string writeImage(const Bytes& bytes) {
    std::string name = (folder_ / "image.abs").string();
    std::FILE* f = std::fopen(name.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f == nullptr) return name;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
  }

  // The test byte, the load header for 0xF400 with blocks of `dataLength`, then the image's
  // blocks, and the empty last block when `closing`.
  static Bytes download(const Bytes& image, std::size_t dataLength, bool closing) {
    Bytes out{0x00};
    append(out,
           closedByXor({0x00, 0x00, 0xF4, 0x00, 0xFF, 0xFF, static_cast<byte>(dataLength + 2)}));
    for (std::size_t at = 0; at < image.size(); at += dataLength)
      append(out,
             loaderBlock(image.data() + at, std::min(dataLength, image.size() - at), dataLength));
    if (closing) append(out, loaderBlock(nullptr, 0, dataLength));
    return out;
  }

  std::filesystem::path folder_;
};

TEST_F(LoadAbsTest, ImageGoesOutClosedByAnEmptyBlockWhenItsLengthIsAMultipleOfTheRecord) {
  struct Case {
    std::size_t length;
    std::size_t dataLength;
    bool closing;
  };
  const Case cases[] = {
      {0, 16, true},  {10, 16, false}, {16, 16, true},  {33, 16, false},
      {48, 16, true}, {24, 8, true},   {16, 32, false},  // the agreed length, not 16, decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes in records of " << c.dataLength);
    TProtocol::data_length = static_cast<byte>(c.dataLength);
    const Bytes image = pattern(c.length, static_cast<unsigned>(c.length));
    const std::string name = writeImage(image);
    const Bytes expected = download(image, c.dataLength, c.closing);
    const std::size_t blocks = (expected.size() - 9) / (c.dataLength + 2);
    std::vector<Unit> units{testByte(), header()};
    for (std::size_t i = 0; i < blocks; ++i) units.push_back({c.dataLength + 2, 0x55});
    script(units);
    peer().clearFromPc();

    EXPECT_EQ(loader.LoadABS(name.c_str(), 0xF400), ok);
    EXPECT_EQ(sent(), expected) << "no start header either";
    EXPECT_EQ(loader.GetErrorCode(), ok);
    EXPECT_EQ(TProtocol::data_length, c.dataLength);
  }
}

TEST_F(LoadAbsTest, FailuresStopTheDownload) {
  const std::string name = writeImage(pattern(40));
  struct Case {
    const char* what;
    std::vector<Unit> units;
    std::int16_t result;
    std::size_t bytesSent;
  };
  const Case cases[] = {
      {"test byte", {testByte(0xAA)}, errUnknown, 1},
      {"load header", {testByte(), header(0xFE)}, errCheckSum, 9},
      {"second block on every attempt",
       {testByte(), header(), block(), block(0xFE), block(0xFE)},
       errCheckSum,
       9 + 3 * kBlock},
  };
  loader.SetMaxAttempt(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.units);
    peer().clearFromPc();
    EXPECT_EQ(loader.LoadABS(name.c_str(), 0xF400), c.result);
    EXPECT_EQ(sent().size(), c.bytesSent);
    EXPECT_EQ(loader.GetErrorCode(), c.result);
  }
}

TEST_F(LoadAbsTest, MissingFileSendsNothing) {
  const std::string name = (folder_ / "none.abs").string();
  EXPECT_EQ(loader.LoadABS(name.c_str(), 0xF400), errFileOpen);
  EXPECT_EQ(loader.GetErrorCode(), errFileOpen);
  EXPECT_TRUE(sent().empty());
}

TEST_F(LoadAbsTest, EscBetweenBlocksStopsTheDownload) {
  const std::string name = writeImage(pattern(64));
  script({testByte(), header(), block(), block(), block(), block(), block()});
  peer().onReceive = [this, inner = peer().onReceive](std::uint8_t b) {
    inner(b);
    if (sent().size() == 9 + kBlock + 1) keys().push("\x1b");  // during the second block
  };
  EXPECT_EQ(loader.LoadABS(name.c_str(), 0xF400), errBreak);
  EXPECT_EQ(sent().size(), 9 + 2 * kBlock);
  EXPECT_FALSE(keys().hit());
}

}  // namespace
