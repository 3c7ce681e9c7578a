#include "c509pro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loader_blocks.h"

namespace {

constexpr byte acknowledge = 0x55, blockError = 0xFF, checksumError = 0xFE;

// The loader's one-byte answer to a header or block.
std::int16_t answerCode(byte answer) {
  switch (answer) {
    case acknowledge:
      return ok;
    case blockError:
      return errHeader;  // wrong block type
    case checksumError:
      return errCheckSum;
    default:
      return errUnknown;
  }
}

bool refusal(byte answer) { return answer == blockError || answer == checksumError; }

}  // namespace

std::int16_t TC509Pro::CheckSend(byte b) {
  SCheckSum ^= b;
  record(b);
  hear(b);
  return SendByte(b);
}

void TC509Pro::record(byte b) {
  ++sentCount_;
  sent_.push_back(b);
  if (sent_.size() > 512) sent_.erase(sent_.begin(), sent_.end() - 256);
}

void TC509Pro::hear(byte b) {
  heard_.push_back(b);
  if (heard_.size() > 512) heard_.erase(heard_.begin(), heard_.end() - 256);
}

// What the loader may still hold of the bytes sent: at most a block less one byte.
std::span<const byte> TC509Pro::recent() const {
  const std::size_t n = std::min(sent_.size(), blockLength() - 1);
  return std::span(sent_).last(n);
}

// The same as the echoes showed it: where the line garbled or lost bytes both ways, what the
// loader may hold.
std::span<const byte> TC509Pro::recentHeard() const {
  const std::size_t n = std::min(heard_.size(), blockLength() - 1);
  return std::span(heard_).last(n);
}

std::int16_t TC509Pro::InitC509() {
  awaits_ = Awaits::testByte;
  sent_.clear();
  heard_.clear();
  recoveries_ = 0;
  // The test byte from which the loader measures the rate; not part of any block. The loader
  // measures only the first byte it hears after a reset: the test byte goes out again only
  // when nothing answered it (testByteAgain).
  testByteUnanswered_ = false;
  if (SendByte(0x00) != ok) return errorCode;
  byte answer = 0;
  if (ReceiveByte(answer) != ok && !testByteAgain(answer)) {
    testByteUnanswered_ = true;
    return errorCode;
  }
  if (answer != acknowledge) return errorCode = errUnknown;
  awaits_ = Awaits::header;
  return errorCode = ok;
}

// The test byte came back, but nothing answered it. A loader that the line kept it from (lost on
// its way into the unit) still waits for its first byte, and would measure the rate from
// whatever came next, a wrong one, and hear every byte after it as other bytes; a second test
// byte gives it the right one, and it answers at once. A program of an earlier run ignores
// both. A loader that took the first one and whose answer was lost takes the second for the
// first byte of a header, which the request that then asks for a program never completes into
// one it accepts (their eight bytes do not pass its sum). Whether an answer came to the second.
bool TC509Pro::testByteAgain(byte& answer) {
  if (SendByte(0x00) != ok) return false;
  const WaitTicks waits(*this, FollowingTicks());
  return ReceiveByte(answer) == ok;
}

// Sends a header or block whole at line rate and then takes the loader's answer. A byte whose
// echo came back wrong or not at all does not stop it: the loader counts what reaches it, and a
// unit sent whole leaves it holding a known count in every case but a byte lost or added on its
// way, so that its answer can be judged against the unit. The echoes are judged once the unit
// is out (SendWhole); a line that has gone silent, its echoes stopping with two or more due,
// counts as a unit not sent whole. The first failure's code is the result, else the answer's.
std::int16_t TC509Pro::exchange(const std::vector<byte>& unit) {
  // Once the unit is out its echoes and the loader's answer follow at once; a byte that has not
  // come within that time never will.
  const WaitTicks waits(*this, FollowingTicks());
  last_ = Exchange{};
  lastUnit_ = unit;
  acknowledgeLetIn_ = false;
  overrun = false;
  Echoes echoes;
  std::int16_t failure = SendWhole(unit.data(), static_cast<unsigned>(unit.size()), echoes);
  for (unsigned i = 0; i < echoes.sent; ++i) {
    SCheckSum ^= unit[i];
    record(unit[i]);
  }
  // Without the echo check nothing tells another story than the bytes sent.
  lastHeard_ = KLine != 0 && IntUsed == 0
                   ? echoes.heard
                   : std::vector<byte>(unit.begin(), unit.begin() + echoes.sent);
  for (byte b : lastHeard_) hear(b);
  last_.wrong = echoes.wrong;
  last_.missing = echoes.missing;
  last_.overrun = overrun;
  if (echoes.sent != unit.size() || echoes.silent) {
    last_.whole = false;
    return errorCode = failure;
  }
  // The loader answers right after the last byte it counts: once a wait for an echo has timed
  // out, an answer would have come in that time too.
  if (echoes.waitedInVain) return errorCode = failure;
  byte answer = 0;
  const std::int16_t received = ReceiveByte(answer);
  last_.overrun = overrun;
  if (received != ok) return errorCode = (failure != ok ? failure : errorCode);
  if (overrun && failure == ok) failure = errOverwrite;
  last_.answered = true;
  answeredAt_ = sentCount_;
  last_.answer = answer;
  return errorCode = (failure != ok ? failure : answerCode(answer));
}

// A unit whose every echo came back right, answered 0x55, went in; answered 0xFE or 0xFF, it
// was refused and the loader waits for it again. Anything else leaves the loader in doubt: an
// echo that came back as another byte, even with a refusal after it (a byte held up on the line
// and the loader's answer in its place look the same as a byte garbled and refused), and a
// receiver that overran, which loses echoes and answers without a gap to show for it.
TC509Pro::Verdict TC509Pro::judge(const Exchange& x) {
  if (!x.whole || !x.answered || x.missing != 0 || x.wrong != 0 || x.overrun)
    return Verdict::inDoubt;
  if (x.answer == acknowledge) return Verdict::accepted;
  return refusal(x.answer) ? Verdict::refused : Verdict::inDoubt;
}

// Every byte of the last unit went out and came back right: the loader took the whole unit.
bool TC509Pro::unitTookItAll() const {
  return last_.whole && last_.missing == 0 && last_.wrong == 0;
}

// Where the loader stands after a unit in doubt that was sent while it waited for `before`.
// It took the whole unit and answered, or was known to hold nothing before it and so must have
// answered, however the answer was lost: it holds nothing now, but may or may not have taken
// the unit. Anything else may have left part of a block in it.
TC509Pro::Awaits TC509Pro::inDoubtAfter(Awaits before) const {
  const bool aligned =
      before == Awaits::header || before == Awaits::block || before == Awaits::either;
  if (unitTookItAll() && (last_.answered || aligned)) return Awaits::either;
  return Awaits::unknown;
}

// Exchanges a header or block and moves on to what the loader waits for after it: `accepted`
// once it took the unit, `refused` once it refused it, and in doubt what the unit may have left
// in it. Returns the verdict, for what the caller does besides.
TC509Pro::Verdict TC509Pro::deliver(const std::vector<byte>& unit, Awaits accepted,
                                    Awaits refused) {
  const Awaits before = awaits_;
  exchange(unit);
  const Verdict verdict = judge(last_);
  switch (verdict) {
    case Verdict::accepted:
      awaits_ = accepted;
      break;
    case Verdict::refused:
      awaits_ = refused;
      break;
    case Verdict::inDoubt:
      awaits_ = inDoubtAfter(before);
      break;
  }
  return verdict;
}

std::int16_t TC509Pro::Setup(word addr, byte DataLength) {
  return setupWith(c509::loadHeader(addr, DataLength), DataLength);
}

std::int16_t TC509Pro::setupWith(const std::vector<byte>& header, byte DataLength) {
  // A block abandoned half-way leaves its partial sum behind; the header starts its own, like
  // every other block, so that its checksum is right whatever went before.
  SCheckSum = 0;
  if (deliver(header, Awaits::block, Awaits::header) == Verdict::accepted) data_length = DataLength;
  return errorCode;
}

std::int16_t TC509Pro::Run(dword addr) {
  SCheckSum = 0;
  deliver(c509::startHeader(static_cast<word>(addr)), Awaits::started, Awaits::header);
  return errorCode;
}

std::int16_t TC509Pro::WriteDataOnce(dword, byte* data, byte S_counter) {
  SCheckSum = 0;
  if (memory != 1) return errorCode = errInvalidWrite;
  if (S_counter > data_length) return errorCode = errCounterOverflow;

  // A full block is a data block; a shorter one is the last block, with its count and filler.
  // After the last block the loader waits for a header again.
  const Awaits next = S_counter == data_length ? Awaits::block : Awaits::header;
  if (deliver(c509::block(data, S_counter, data_length), next, Awaits::block) == Verdict::inDoubt)
    guessHeader_ = false;  // a block of the image is sent only while the loader loads
  return errorCode;
}

std::int16_t TC509Pro::endLoad() {
  SCheckSum = 0;
  const Awaits before = awaits_;
  if (deliver(c509::recoveryEnd(data_length), Awaits::header, Awaits::block) == Verdict::inDoubt)
    // An empty last block sent while the loader might wait for a header or a block: if it
    // waited for a header it answered at once, in the middle of the block, which shows as
    // echoes that came back wrong. Once it has been filled up, a header comes first.
    guessHeader_ = before == Awaits::either && last_.wrong != 0;
  return errorCode;
}

std::int16_t TC509Pro::WriteData(dword address, byte* data, byte S_counter) {
  for (byte attempt = maxAttempt; attempt != 0;) {
    if (WriteDataOnce(address, data, S_counter) == ok) break;
    // Sent again only where the loader is known to wait for it: after a lost or garbled answer
    // it may have stored the block, and the same block sent again would be stored after it and
    // move the rest of the program. So too after an echo that never came: a byte lost on the
    // line and an echo held up there with the loader's answer look the same, and a loader that
    // took the whole block refuses a filler sent after it as a block type, as it would refuse
    // the block that filler completed. Such a block is left to the caller, which knows the
    // image and brings the loader back to a known address (Reload).
    if (LoaderInDoubt()) return errorCode;
    if (--attempt != 0) Init();  // set the port up afresh before the next try
  }
  return errorCode;
}

std::int16_t TC509Pro::ReadData(dword, byte*, byte) { return errorCode = errInvalidRead; }

std::int16_t TC509Pro::LoadABS(const char* name, dword StartAddr) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errorCode = errFileOpen;
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!sized) return errorCode = errFileOpen;
  const auto length = static_cast<unsigned long long>(st.st_size);

  if (InitC509() != ok) return errorCode;
  if (Setup(static_cast<word>(StartAddr), data_length) != ok) return errorCode;
  if (TProtocol::LoadABS(name, StartAddr) != ok) return errorCode;

  // A short last piece already went out as the loader's last block; otherwise an empty last
  // block closes the download. The pieces are of the agreed record length, so that is what
  // tells a short one.
  if (data_length != 0 && length % data_length != 0) return ok;
  byte scratch[16] = {};
  return WriteData(0, scratch, 0);
}
