// The protocol base class shared by the C509 bootstrap-loader client and the bootstrap shell
// client: the one serial link, its time-outs, the last error code and the transfer settings
// are class-wide; only the reply time-out belongs to each object.
#pragma once

#include <cstdint>
#include <vector>

#include "dos.h"
#include "intr.h"
#include "shared.h"

using byte = std::uint8_t;
using word = std::uint16_t;
using dword = std::uint32_t;

// Error codes (signed 16-bit). Codes marked "reserved" are defined but never produced.
constexpr std::int16_t ok = 0;
constexpr std::int16_t errReceiveTimeout = 1;
constexpr std::int16_t errTransmittTimeout = 2;
constexpr std::int16_t errParity = 3;     // reserved
constexpr std::int16_t errFrame = 4;      // reserved
constexpr std::int16_t errOverwrite = 5;  // the receiver overran (the C509 loader's exchanges)
constexpr std::int16_t errInvalidCOM = 6;
constexpr std::int16_t errCheckSum = 32;
constexpr std::int16_t errKLine = 33;
constexpr std::int16_t errCommandAck = 34;
constexpr std::int16_t errAddressAck = 35;  // reserved
constexpr std::int16_t errLengthAck = 36;   // reserved
constexpr std::int16_t errInvalidRead = 37;
constexpr std::int16_t errInvalidWrite = 38;
constexpr std::int16_t errProtocolCommand = 39;
constexpr std::int16_t errBufferEmpty = 40;
constexpr std::int16_t errBufferFull = 41;
constexpr std::int16_t errBreak = 42;
constexpr std::int16_t errInvalidProtocol = 43;  // reserved
constexpr std::int16_t errWriteData = 44;
constexpr std::int16_t errEcho = 64;
constexpr std::int16_t errIdent = 96;
constexpr std::int16_t errLength = 97;
constexpr std::int16_t errPrefix = 128;  // reserved
constexpr std::int16_t errEL = 129;      // reserved
constexpr std::int16_t errHeader = 160;
constexpr std::int16_t errUnknown = 161;
constexpr std::int16_t errCounterOverflow = 162;
constexpr std::int16_t errFlashProgram = 192;
constexpr std::int16_t errBankAck = 193;  // reserved
constexpr std::int16_t errEraseCountAck = 194;
constexpr std::int16_t errProgramCountAck = 195;
constexpr std::int16_t errEraseFlash = 196;
constexpr std::int16_t errInvalidErase = 197;
constexpr std::int16_t errInvalidDevice = 198;
constexpr std::int16_t errInitAck = 208;         // reserved
constexpr std::int16_t errHexLoaderReady = 209;  // reserved
constexpr std::int16_t errHexLoaderReply = 210;  // reserved
constexpr std::int16_t errShellStandBy = 211;    // reserved
constexpr std::int16_t errSoftwareReset = 212;   // reserved
constexpr std::int16_t errFileOpen = 256;
constexpr std::int16_t errFileWrite = 257;
constexpr std::int16_t errFileFormat = 258;

class TProtocol {
 public:
  constexpr TProtocol() : timeoutRange(2) {}
  virtual ~TProtocol() = default;

  // The six operations through which the console drives the protocol in use, in slot order.
  virtual std::int16_t WriteData(dword address, byte* data, byte S_counter);
  virtual std::int16_t ReadData(dword address, byte* data, byte S_counter);
  virtual std::int16_t Run(dword address);
  virtual std::int16_t LoadABS(const char* name, dword StartAddr);
  virtual std::int16_t LoadHEX(const char* name);
  virtual std::int16_t Reset();

  std::int16_t SaveMem(const char* fileName, dword Addr, dword Length);
  // As LoadABS, from `length` bytes held in memory rather than from a file: the image the
  // console judged before the run is the image it writes, whatever the file holds by then.
  std::int16_t LoadImage(const byte* image, dword length, dword StartAddr);
  // The far end's own check of `length` bytes just read from `address` into `data`, before
  // SaveMem keeps them: ok when it agrees, or when the protocol has no such check. A protocol
  // may mend `data` by reading blocks again.
  virtual std::int16_t CheckRead(dword address, byte* data, dword length);
  // How many bytes SaveMem reads before it has CheckRead vouch for them: the far end checks a
  // dump stretch by stretch as the read goes, so that a read that fails later (the line may be
  // dead by then) keeps only bytes that were checked. A protocol with no check asks after every
  // block (its CheckRead agrees with anything), so every block stands as it was read.
  virtual dword CheckStretch();

  void SetNoneBanked() { ifBank = 0; }
  void SetBankNumber(int bankNum) {
    ifBank = 2;
    bank = static_cast<byte>(bankNum);
  }
  byte GetFaultBank() { return faultBank; }
  void SetMaxAttempt(int num) { maxAttempt = static_cast<byte>(num); }
  void OpenDialog(const char* title, const char* text, const char* note);
  void CloseDialog();
  static void draw(int percents);  // defined with the console output
  void draw(const char* text);
  dword GetErrAddr() { return faultAddr; }
  byte GetErrByte() { return faultByte; }
  dword GetErrAttempt() { return faultAttempt; }
  std::int16_t GetErrorCode() { return errorCode; }
  void SetErrorCode(std::int16_t code) { errorCode = code; }
  void EnableKLine() { KLine = 1; }
  void DisableKLine() { KLine = 0; }
  void EnableInt() { IntUsed = 1; }
  void DisableInt() { IntUsed = 0; }
  void SetMemoryType(int memType) { memory = static_cast<std::int16_t>(memType); }
  std::int16_t GetMemoryType() { return memory; }

  // The serial link.
  std::int16_t InitCOM(byte COM, dword Baud, byte Parity, byte Stop, byte WordLength);
  std::int16_t Init();
  std::int16_t SendByte(byte OutChar);
  std::int16_t ReceiveByte(byte& InChar);
  std::int16_t SendAck(byte OutChar);
  void SetTimeoutValue(int value) { timeoutRange = static_cast<std::int16_t>(value); }
  std::int16_t GetTimeoutValue() { return timeoutRange; }
  void ClearTimeout();

  // Hexadecimal fields of the hex loader; PLine is advanced past the field.
  std::int16_t GetByte(byte& b, const char*& PLine);
  std::int16_t GetWord(word& w, const char*& PLine);

  std::int16_t waitReceive();
  std::int16_t waitTransmitt();

  // A frame at line rate. Between StartFrame and EndFrame every SendByte puts its byte on the
  // line as soon as the transmitter takes it, without waiting for the echo of the one before;
  // the echoes are checked as they arrive, in order, each within the time-out of one wait.
  // EndFrame waits for the echoes still due. A wrong echo (a collision, a garbled byte, a byte
  // from the far end) or a missing one fails the operation that finds it, with the codes of
  // SendByte, and gives the rest of the frame up; the bytes written before it was found are on
  // the line all the same. A receive takes the echoes still due before its own byte. Without
  // the echo check the frame changes nothing.
  void StartFrame();
  std::int16_t EndFrame();
  // The bytes as one frame at line rate.
  std::int16_t SendFrame(const byte* bytes, unsigned count);

  // What came back of a frame sent whole.
  struct Echoes {
    unsigned sent = 0;          // bytes that went out
    unsigned wrong = 0;         // echoes that came back as another byte
    unsigned missing = 0;       // echoes that never came
    bool silent = false;        // the echoes stopped with two or more still due: a line gone silent
    bool waitedInVain = false;  // a wait for an echo timed out: what was due has not all come
    // The bytes as their echoes showed them, in order: a garbled one as it came back, a missing
    // one left out. On a line that garbles both ways alike it is what the far end heard.
    std::vector<byte> heard;
  };
  // A frame at line rate for a far end that counts every byte reaching it (the C509's loader,
  // which keeps no time-out between the bytes of a block): every byte goes out whatever its
  // echo, so that the far end holds a known count; only a transmitter that does not take a
  // byte ends it early. Then the echoes are taken in order, each within the time-out of one
  // wait, and tallied: an echo that is the next byte's while the one due is another counts the
  // one due as lost on the line; once a wait has timed out, every echo still due is missing.
  // Whatever came beyond the echoes (the far end's answer) is kept for the next receive. The
  // result is ok, or the code SendByte would have given for the first byte whose echo failed
  // (or errTransmittTimeout).
  std::int16_t SendWhole(const byte* bytes, unsigned count, Echoes& echoes);

  // After `milliseconds`, whether a received byte is waiting; nothing is read. The protocols
  // use it to tell whether the far end has more to say (a frame longer than it claimed, an
  // answer to filler bytes).
  bool ByteWaiting(unsigned milliseconds);
  // The same after as long as a byte still on its way can take: a frame time and the
  // adapter's latency (echoLatency).
  bool ByteFollows();
  // Lets in and drops whatever is still on its way (late echoes, the rest of a reply, noise)
  // until the line has been quiet for `milliseconds`, looking every millisecond and taking at
  // once what has come, so that a burst an adapter hands over cannot overrun the receiver.
  // Returns whether one of the dropped bytes was `watched`; errorCode is left as it was.
  bool LetLineSettle(unsigned milliseconds, int watched = -1);
  // The PC's time in microseconds (the BIOS's tick count and channel 0 of its timer).
  static std::uint64_t NowMicros();
  // One frame at the rate and format the port was set up with, in microseconds.
  dword FrameMicros();
  // The time-out, in timer ticks, of a wait for a byte that follows at once one that has just
  // gone out or come in (an echo, the loader's answer, the next byte of a reply): three frames,
  // a millisecond for the far end and the adapter's latency, rounded up to ticks and one tick
  // more, since a wait of n ticks lasts between n - 1 and n periods; at least 2.
  std::int16_t FollowingTicks();
  // The same for a byte due `micros` from now: that time and the adapter's latency, rounded up
  // to ticks and one tick more, at least 2.
  std::int16_t TicksFor(std::uint64_t micros);

  // This object's time-out of one wait, in timer ticks.
  std::int16_t timeoutRange;

  // The state of the one serial link, shared by every protocol object and the timer-tick
  // handler: one instance, `common`, owned by the class. The main line sets the port up,
  // arms each wait and reads the results; the timer-tick handler (int8handler) writes only
  // the three Shared members: it counts `tick` down and sets `timeout` when it reaches zero,
  // and counts `powerTick` down to switch the adapter off. Everything else is the main
  // line's alone. The members keep their names as class-wide references below.
  static constexpr unsigned echoRing = 64;
  struct ClassWide {
    // Written by the main line (arming a wait, PowerOn) and by the timer-tick handler.
    platform::Shared<std::int16_t> tick = 0;
    platform::Shared<std::int16_t> powerTick = 0;
    platform::Shared<std::int16_t> timeout = 2;

    // The port as set up, the protocol's settings and the last result: the main line's.
    std::int16_t memory = 0;
    byte data_length = 16;
    byte com = 0;
    byte parity = 0;
    byte stop = 0;
    byte wordlength = 0;
    dword baud = 0;
    byte faultByte = 0;
    dword faultAddr = 0;
    dword faultAttempt = 0;
    byte maxAttempt = 1;
    std::int16_t errorCode = ok;
    std::int16_t deltaTimeout = 40;
    word COMBase = 0;
    std::int16_t ifBank = 0;
    byte bank = 0;
    byte faultBank = 0;
    std::int16_t KLine = 0;
    std::int16_t IntUsed = 0;

    // The frame going out at line rate: the bytes whose echoes are due, oldest first, and when
    // each one's frame ends on the wire (microseconds of the PC's timer).
    bool frameOpen = false;
    byte echoCount = 0;
    byte echoFirst = 0;
    byte echoByte[echoRing] = {};
    std::uint64_t echoDue[echoRing] = {};
    std::uint64_t lineFreeAt = 0;
    // How long an echo comes after its frame has ended, in microseconds: what the adapter's
    // receive path adds (a USB adapter holds received bytes for up to its latency timer) and
    // what the host's tty layer adds to it. The estimate is the longest of the last two
    // exchanges (the one going on and the one before), so that one slow USB packet does not
    // slow every exchange after it; it is never below what the exchange going on has shown.
    dword echoLatency = 0;
    dword latencyNow = 0;     // the longest in the exchange going on
    dword latencyBefore = 0;  // the longest in the exchange before
    // The receiver lost a byte (the line status showed an overrun: the UART's receive buffer
    // or FIFO was full, or the host device's driver lost bytes before it) since the protocol
    // last cleared this: what came may lack bytes without a gap to show for it.
    bool overrun = false;
    // Bytes received while a frame went out whole that were no echo of it, oldest first: what
    // the next receives give before the UART's.
    byte keptCount = 0;
    byte keptFirst = 0;
    byte kept[echoRing] = {};
  };
  static ClassWide common;

  static constexpr auto& tick = common.tick;
  static constexpr auto& powerTick = common.powerTick;
  static constexpr auto& timeout = common.timeout;
  static constexpr auto& memory = common.memory;
  static constexpr auto& data_length = common.data_length;
  static constexpr auto& com = common.com;
  static constexpr auto& parity = common.parity;
  static constexpr auto& stop = common.stop;
  static constexpr auto& wordlength = common.wordlength;
  static constexpr auto& baud = common.baud;
  static constexpr auto& faultByte = common.faultByte;
  static constexpr auto& faultAddr = common.faultAddr;
  static constexpr auto& faultAttempt = common.faultAttempt;
  static constexpr auto& maxAttempt = common.maxAttempt;
  static constexpr auto& errorCode = common.errorCode;
  static constexpr auto& deltaTimeout = common.deltaTimeout;
  static constexpr auto& COMBase = common.COMBase;
  static constexpr auto& ifBank = common.ifBank;
  static constexpr auto& bank = common.bank;
  static constexpr auto& faultBank = common.faultBank;
  static constexpr auto& KLine = common.KLine;
  static constexpr auto& IntUsed = common.IntUsed;
  static constexpr auto& frameOpen = common.frameOpen;
  static constexpr auto& echoCount = common.echoCount;
  static constexpr auto& echoFirst = common.echoFirst;
  static constexpr auto& echoByte = common.echoByte;
  static constexpr auto& echoDue = common.echoDue;
  static constexpr auto& lineFreeAt = common.lineFreeAt;
  static constexpr auto& echoLatency = common.echoLatency;
  static constexpr auto& latencyNow = common.latencyNow;
  static constexpr auto& latencyBefore = common.latencyBefore;
  static constexpr auto& overrun = common.overrun;
  static constexpr auto& keptCount = common.keptCount;
  static constexpr auto& keptFirst = common.keptFirst;
  static constexpr auto& kept = common.kept;

 private:
  byte lineStatus();
  void newExchange();
  void noteSent(byte b);
  std::int16_t takeEcho();
  std::int16_t takeEchoesDue();
  void giveFrameUp();
  void noteEchoTime(std::uint64_t due, std::uint64_t came);
  bool takeKept(byte& b);
};

// The time-out of one wait of `protocol` set to `ticks` for as long as this lives.
class WaitTicks {
 public:
  WaitTicks(TProtocol& protocol, std::int16_t ticks)
      : protocol_(protocol), saved_(protocol.timeoutRange) {
    protocol.timeoutRange = ticks;
  }
  ~WaitTicks() { protocol_.timeoutRange = saved_; }
  WaitTicks(const WaitTicks&) = delete;
  WaitTicks& operator=(const WaitTicks&) = delete;

 private:
  TProtocol& protocol_;
  std::int16_t saved_;
};

// The timer-tick handler and its installation (vector 8): the program's start-up and closing
// sequence (src/eeprom/lifetime.cpp) calls them, a test's machine gets them from its fixture.
void int8handler();
void setVectors();
void restoreVectors();
extern dos::Vector int8old;

// The smaller of two dwords (b when equal).
dword min_(dword a, dword b);
