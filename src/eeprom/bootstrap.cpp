#include "bootstrap.h"

#include "globals.h"

namespace {

constexpr word loadAddress = 0xF400, startAddress = 0xF420;
constexpr byte blockSize = 16;

// Reloads in a row that end without a block more in place: a line that bad ends the download.
constexpr unsigned reloadsWithoutProgress = 5;

// What the download left for the start.
enum class Download { none, inPlace, running };
Download download = Download::none;

// Whether the bootstrap program answers a harmless shell request, a read of one EEPROM byte at
// address 0, with up to maxAttempt tries. The C509's loader never answers it (it takes the
// request for a block of a wrong type), so an answer means that the program runs.
bool programAnswers() {
  const std::int16_t memory = flash.GetMemoryType();
  flash.SetMemoryType(3);
  byte first = 0;
  const bool answered = flash.ReadData(0, &first, 1) == ok;
  flash.SetMemoryType(memory);
  return answered;
}

std::int16_t result(std::int16_t code) {
  C509.SetErrorCode(code);
  return code;
}

// The start header's answer went astray and the loader no longer answers: it has most likely
// started the program, which must then answer once it has had its second to set itself up.
std::int16_t confirmStart() {
  const std::int16_t failure = C509.GetErrorCode();
  dos::delay(1000);
  C509.Init();
  return result(programAnswers() ? ok : failure);
}

}  // namespace

std::int16_t LoadBootStrap(const byte* bootstrap, word length) {
  download = Download::none;
  if (C509.InitC509() != ok) {
    // The program of an earlier run ignores the test byte (sent twice, for a loader that the
    // line kept the first one from). The loader measures the rate from the first byte it hears
    // after a reset only: one that answered wrongly gets no second try without a reset.
    const std::int16_t failure = C509.GetErrorCode();
    if (!C509.TestByteUnanswered() || !programAnswers()) return result(failure);
    download = Download::running;
    return result(ok);
  }
  dos::delay(1);
  // The load header, tried like a block.
  if (C509.Reload(loadAddress, blockSize) != ok) return ecu->GetErrorCode();

  // The last block is short, or empty when every other one is full: it closes the download.
  const word blocks = static_cast<word>(length / blockSize + 1);
  unsigned reloads = 0;
  for (word k = 0; k < blocks;) {
    const word offset = static_cast<word>(k * blockSize);
    const byte count = static_cast<byte>(length - offset < blockSize ? length - offset : blockSize);
    const word address = static_cast<word>(loadAddress + offset);
    // WriteData does not change the block; the cast only meets the common signature.
    byte* block = const_cast<byte*>(bootstrap + offset);
    // The pause after each block; a byte that comes meanwhile puts its answer in doubt.
    if (ecu->WriteData(address, block, count) == ok && C509.AnswerStands(5)) {
      ++k;
      reloads = 0;
      // Esc is looked at only between the image's blocks; errorCode keeps the last block's
      // result.
      if (offset < length && dos::kbhit() && dos::getch() == dos::keyEsc) return errBreak;
      continue;
    }
    // Refused on every attempt, or a line too bad to bring the loader back on.
    if (!C509.LoaderInDoubt() || ++reloads > reloadsWithoutProgress) return ecu->GetErrorCode();
    if (C509.Reload(address, blockSize) != ok) return ecu->GetErrorCode();
  }
  download = Download::inPlace;
  return ok;
}

std::int16_t StartBootStrap() {
  const Download done = download;
  download = Download::none;
  if (done == Download::running) return ok;
  // Never a start before every block is in place.
  if (done != Download::inPlace) return result(errUnknown);
  for (byte attempt = TProtocol::maxAttempt; attempt != 0; --attempt) {
    const std::int16_t started = ecu->Run(startAddress);
    // The line garbled a byte of the start header: two bytes garbled alike pass its sum, and
    // the loader may have started whatever lies at another address. Nothing more goes out, and
    // the ECU must be switched off and on, unless the loader showed that it refused the header:
    // no acknowledge came back, which it sends before every start, and it still answers
    // fillers as the loader does; then it waits for a header again.
    if (C509.EchoCameBackWrong()) {
      if (C509.AcknowledgeHeard()) return result(errKLine);
      const bool loaderThere = C509.LoaderStillAnswers();
      if (!loaderThere || C509.AcknowledgeHeard()) return result(errKLine);
      continue;
    }
    if (started == ok) return ok;
    if (!C509.LoaderInDoubt()) {
      C509.Init();  // refused: the loader waits for a header again
      continue;
    }
    // The answer went astray: the loader may have started the program. A loader that did not
    // answers fillers, and waits for the start header again.
    if (!C509.LoaderStillAnswers()) return confirmStart();
  }
  return ecu->GetErrorCode();
}

std::int16_t CheckStartedProgram(const byte* image, word length) {
  return flash.CompareXRAM(loadAddress, image, length);
}
