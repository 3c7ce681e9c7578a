// The way back to a state the host knows, once the line has put the loader's state in doubt.
//
// The C509-L user's manual (chapter 10, figures 10-12 to 10-16) gives what this rests on: the
// loader answers every block it has counted in full, with 0x55, or with 0xFE or 0xFF after
// which it waits for the same block again; a last block (EOT) ends a load, after which it
// waits for a header; a new load header sets a new address; the XRAM may be written again.
// It says nothing of a time-out between the bytes of a block, so none is counted on, nor on
// when a refusal comes: a loader may refuse a wrong block type as soon as it has read it.
//
// So the loader is first filled up with bytes that can make no block it accepts, one at a
// time, until it answers: then it holds nothing. An empty last block then ends the load (the
// loader accepts it while loading, stores nothing, and waits for a header); if the loader was
// waiting for a header already, it answers in the middle of that block, which is filled up in
// turn. Then a new load header for the first block not known to be in place starts the load
// again from there. Until that header is accepted nothing goes out that could store a byte:
// fillers, the empty last block and headers only.
#include <algorithm>
#include <optional>

#include "c509pro.h"
#include "loader_blocks.h"

namespace {

// Steps of one reload (a fill-up or a header or block on the line): enough for a fault or two
// within the reload itself; a line that keeps failing ends it.
constexpr unsigned reloadSteps = 24;

// The longest block a load header can announce. A fill-up gives the loader two blocks' worth
// of fillers to answer (bytes lost on the way may leave it short of a whole one), and while
// reloading the longest block as well: a header garbled into one that the loader took may
// have set any length.
constexpr unsigned longestBlock = 255;

bool refusal(byte answer) { return answer == 0xFE || answer == 0xFF; }

}  // namespace

bool TC509Pro::LoaderInDoubt() const {
  return awaits_ == Awaits::headerLikely || awaits_ == Awaits::either || awaits_ == Awaits::unknown;
}

bool TC509Pro::AnswerStands(unsigned milliseconds) {
  if (!ByteWaiting(milliseconds) && !overrun) return true;
  if (awaits_ == Awaits::header || awaits_ == Awaits::block) awaits_ = Awaits::either;
  return false;
}

// Two byte times at the line's rate, a millisecond or two for the loader to answer, and the
// adapter's latency: the answer comes back through it like every echo.
unsigned TC509Pro::answerWait() const {
  return 2 + 22000 / (baud != 0 ? baud : 1) + (echoLatency + 999) / 1000;
}

// Lets in whatever is still on its way (late echoes, answers, noise) until the line has been
// quiet for the loader's answer time and the adapter's latency, and a few milliseconds more
// for a host that is slow to look. The loader keeps no time-out, so nothing else needs the line
// quiet longer; a byte that the line held up longer still and that comes later is one more
// doubt, which the fillers' choice makes harmless (waiting out the 24 ms the virtual ECU holds a
// byte would cost a Микас-7 read 0.15 s at 0.2 % byte errors and end no run more right).
void TC509Pro::letLineSettle() {
  if (LetLineSettle(answerWait() + 5, 0x55)) acknowledgeLetIn_ = true;
}

// Lets the line settle, then sends fillers one at a time, each chosen so that no stretch it
// ends, nor any of `next` after it, makes a block the loader could accept (c509::filler), until
// the loader answers, but at most `most`; then lets the line settle again. The loader then
// holds nothing. A byte that is none of the loader's answers is noise, or an answer the line
// garbled; either way the loader is still filled up until an answer comes. False when none
// came (errorCode errReceiveTimeout, or the port's failure); errorCode is kept otherwise.
bool TC509Pro::fillUp(std::span<const std::span<const byte>> next, unsigned most) {
  const std::int16_t failure = errorCode;
  const WaitTicks waits(*this, FollowingTicks());  // each filler's echo
  // A unit that ended waiting in vain for an echo or an answer has left a quiet line already.
  if (last_.answered) letLineSettle();
  unsigned silent = 0;
  std::int16_t failed = errReceiveTimeout;
  for (unsigned fillers = 0; fillers < most;) {
    // Chosen against the bytes sent and against them as their echoes showed them: where the
    // line garbled or lost some, the loader holds what the echoes show.
    const std::optional<byte> filler =
        c509::filler(recent(), recentHeard(), lastUnit_, lastHeard_, next, blockLength());
    if (!filler) break;
    record(*filler);
    ++fillers;
    const std::int16_t sent = SendByte(*filler);
    if (sent != errReceiveTimeout) hear(*filler);
    if (sent == errReceiveTimeout && ++silent == 2) break;  // the line has gone silent
    if (sent != errReceiveTimeout) silent = 0;
    if (sent != ok && sent != errKLine && sent != errReceiveTimeout) {
      failed = sent;  // the port itself
      break;
    }
    if (!ByteWaiting(answerWait())) continue;
    ReceiveByte(fillAnswer_);
    acknowledgeLetIn_ = acknowledgeLetIn_ || fillAnswer_ == 0x55;
    letLineSettle();
    if (fillAnswer_ != 0x55 && !refusal(fillAnswer_)) continue;
    answerGap_ = sentCount_ - answeredAt_;
    answeredAt_ = sentCount_;
    awaits_ = guessHeader_ ? Awaits::headerLikely : Awaits::either;
    guessHeader_ = false;
    errorCode = failure;
    return true;
  }
  awaits_ = Awaits::unknown;
  errorCode = failed;
  return false;
}

std::int16_t TC509Pro::Reload(word address, byte DataLength) {
  const bool inDoubt = LoaderInDoubt();
  if (inDoubt) ++recoveries_;
  // The empty last block that ends the load is one of the loader's present block length, the
  // recovery's own (c509::recoveryEnd), which no single fault turns into a header.
  const std::vector<byte> end = c509::recoveryEnd(data_length);
  // A load begun without a doubt opens with the plain header; every other header is the
  // recovery's own (c509::recoveryHeader).
  const std::vector<byte> header = c509::recoveryHeader(address, DataLength);
  const std::vector<byte> plain = c509::loadHeader(address, DataLength);
  const std::span<const byte> next[] = {end, header};
  unsigned refused = 0, unanswered = 0;
  bool measure = false;
  for (unsigned step = 0; step < reloadSteps; ++step) {
    switch (awaits_) {
      case Awaits::header:
      case Awaits::headerLikely:
        if (setupWith(!inDoubt && step == 0 ? plain : header, DataLength) == ok) return ok;
        if (awaits_ == Awaits::header) {
          if (++refused == maxAttempt) return errorCode;
          Init();  // set the port up afresh before the next try, as for a block
          // A header right after a header makes a stretch that passes for one: its last seven
          // bytes and the next one's first XOR to zero. A block of fillers, which the loader
          // refuses, goes between.
          guessHeader_ = true;
          if (!fillUp(next, 2 * blockLength())) return errorCode;
        }
        break;
      case Awaits::block:
      case Awaits::either:
        // Should the loader's count have begun within what went before after all, part of the
        // empty last block must not complete a block it accepts: else it is filled up first.
        if (c509::joinsIntoBlock(recent(), end, blockLength())) {
          awaits_ = Awaits::unknown;
          break;
        }
        endLoad();
        // Unanswered twice though every byte came back right: the loader is not counting
        // blocks of this length (a garbled header it took may have set another).
        if (awaits_ == Awaits::either && !last_.answered && ++unanswered == 2) {
          awaits_ = Awaits::unknown;
          measure = true;
        }
        break;
      case Awaits::unknown:
        if (!fillUp(next, longestBlock + 2 * blockLength())) return errorCode;
        // The bytes between its last two answers tell the length it counts; an empty last
        // block of that length ends that load. Accepted already, the empty last blocks sent
        // and the fillers made one of that length.
        if (measure && fillAnswer_ == 0x55) awaits_ = Awaits::headerLikely;
        if (measure && fillAnswer_ != 0x55) endLoadOfLength(answerGap_);
        unanswered = 0;
        measure = false;
        break;
      case Awaits::testByte:
      case Awaits::started:
        return errorCode = errUnknown;  // not loading: nothing to bring back
    }
  }
  return errorCode;
}

void TC509Pro::endLoadOfLength(std::size_t length) {
  if (length < 3 || length > longestBlock || length == blockLength()) return;
  const std::vector<byte> end = c509::recoveryEnd(static_cast<byte>(length - 2));
  if (c509::joinsIntoBlock(recent(), end, blockLength())) return;
  SCheckSum = 0;
  const std::int16_t failure = errorCode;
  exchange(end);
  awaits_ = judge(last_) == Verdict::accepted ? Awaits::header : Awaits::unknown;
  errorCode = failure;
}

bool TC509Pro::AcknowledgeHeard() const {
  const bool inEchoes = std::find(lastHeard_.begin(), lastHeard_.end(), 0x55) != lastHeard_.end();
  return inEchoes || (last_.answered && last_.answer == 0x55) || acknowledgeLetIn_;
}

bool TC509Pro::LoaderStillAnswers() {
  const std::int16_t failure = errorCode;
  const std::vector<byte> start = lastUnit_;
  const std::span<const byte> next[] = {start};
  const bool answered = fillUp(next, 2 * c509::headerLength);
  // A loader that answers has not started: it waited for a header before the start header, and
  // the fillers it refused leave it waiting for one.
  if (answered) awaits_ = Awaits::header;
  errorCode = failure;
  return answered;
}
