// Host side of the bootstrap shell protocol: checksummed request and reply frames spoken to the
// program downloaded into the ECU, the adapter's power line with its automatic switch-off,
// memory transfers with retries, and the flash maintenance commands.
#pragma once

#include <functional>

#include "flash_part.h"
#include "protocol.h"

// Timer ticks until the automatic power-off: armed at the start of every command (about 1 s),
// and while the PC waits for the reply of a long-running command (about 66 s). The long one
// covers a chip erase at the 29F010's maximum time (64 s) with the program's blank check and
// answer after it (0.4 s); the 25 s once allowed here switched the adapter off in the middle of
// a slow but sound erase, and its answer was lost.
constexpr word usualShutDown = 18;
constexpr word longShutDown = 1200;

// Command bytes: the first byte after the counter in a request, echoed in the reply.
constexpr byte cmFlashPreset = 0x90;
constexpr byte cmFlashErase = 0x91;
constexpr byte cmFlashProgram = 0x92;
constexpr byte cmFlashRead = 0x93;
constexpr byte cmFlashReset = 0x94;
constexpr byte cmFlashWrite = 0x95;
constexpr byte cmFlashSectorErase = 0x96;  // one sector of the flash, blank-checked
constexpr byte cmEEPROMWrite = 0x97;
constexpr byte cmEEPROMRead = 0x98;
constexpr byte cmEEPROMCrc = 0x99;  // CRC-16 of an EEPROM (or flash) range, computed by the ECU
constexpr byte cmReset = 0x9A;
constexpr byte cmFlashTest = 0x9B;
constexpr byte cmFlashCS = 0x9C;
constexpr byte cmChipID = 0x9D;  // the flash's JEDEC identification
constexpr byte cmXRAMRead = 0x9E;
constexpr byte cmRAMRead = 0x9F;

// The larger of two dwords (the first only if strictly greater).
dword lmax(dword a, dword b);

class TFlashPro : public TProtocol {
 public:
  constexpr TFlashPro()
      : addr_length(2),
        prim_ident("F"),
        slave_ident("P"),
        erase_count(256),
        program_count(16),
        SCheckSum(0),
        RCheckSum(0),
        save_ident{},
        autoOffSwitch(1),
        writeByte(0),
        deviceCode(0) {
    timeoutRange = 5;
  }
  ~TFlashPro() override;

  std::int16_t WriteData(dword address, byte* data, byte S_counter) override;
  std::int16_t ReadData(dword address, byte* data, byte S_counter) override;
  std::int16_t Reset() override;
  // Tries of each block that WriteData and ReadData make; 0 (the start) stands for maxAttempt.
  // A transfer whose range the ECU's CRC vouches for may try a block more often than the rest.
  void SetBlockAttempts(int num) { blockAttempts_ = static_cast<byte>(num); }
  std::int16_t WriteDataOnce(dword address, byte* data, byte S_counter);
  std::int16_t ReadDataOnce(dword address, byte* data, byte S_counter);

  // The ECU's CRC-16 (crc16.h) of `length` (0..1024) EEPROM bytes from `address`, computed from
  // the EEPROM itself: one exchange, and with retries. No answer at all when the EEPROM does
  // not acknowledge.
  std::int16_t EEPROMCrcOnce(dword address, word length, word& crc);
  std::int16_t EEPROMCrc(dword address, word length, word& crc);
  // The CRC-16 (crc16.h) of `length` bytes of the XRAM from `address` as the program's code
  // memory holds them (cmEEPROMCrc's XRAM form, memory type 1): the program's own image, which
  // it never writes. One exchange. No answer for a range outside the XRAM.
  std::int16_t XRAMCrcOnce(word address, word length, word& crc);
  // Whether the XRAM holds `image` from `address`: ok when the program's CRC of the range agrees
  // with the CRC of `image`; errCheckSum when it still disagrees after maxAttempt tries, an
  // answer that disagrees using an attempt like one that is lost.
  std::int16_t CompareXRAM(word address, const byte* image, word length);
  // Whether the EEPROM holds `data` from `address`: ok when the ECU's CRC of the range agrees
  // with the CRC of `data`; errCheckSum when it still disagrees after maxAttempt tries (an
  // answer that disagrees uses an attempt like one that is lost).
  std::int16_t CompareData(dword address, const byte* data, dword length);
  // A write of the EEPROM counts only when the ECU's CRC of the written range agrees with the
  // CRC of `data`. When it does not, every later write goes byte by byte (see WriteData), each
  // block whose own CRC disagrees is written again so, and then the range must agree (as
  // CompareData judges it).
  std::int16_t CheckWrite(dword address, const byte* data, dword length);
  // A read of the EEPROM counts only when the ECU's CRC of it agrees. When it does not, each
  // block is checked by its own CRC, and a block that fails is read again until a new read
  // agrees with an earlier one or with the block's CRC; then the range is checked again, up to
  // maxAttempt times in all. `data` holds the mended blocks.
  std::int16_t CheckRead(dword address, byte* data, dword length) override;
  // The EEPROM's reads are checked every 128 bytes, as they go: four CRCs a dump, at a cost
  // of some 20 ms against one CRC of the whole.
  dword CheckStretch() override;

  std::int16_t PresetFlash(word EraseCount, byte ProgramCount);
  std::int16_t EraseFlash();
  std::int16_t ResetFlash();
  std::int16_t TestFlash();
  std::int16_t CheckSummFlash(dword address);

  // The program flash (flash_commands.cpp). None of them programs or erases anything but
  // SectorErase, and none sends cmFlashTest or cmFlashCS, which on the Январь-5 program the
  // flash.
  // What cmChipID reads: the JEDEC identification through the autoselect sequence, and the
  // bytes at flash addresses 0 and 1 read as the array just before it. The two pairs are equal
  // when the sequence did not reach the part.
  struct ChipIdentity {
    byte manufacturer = 0, device = 0, plain0 = 0, plain1 = 0;
  };
  std::int16_t ChipIDOnce(ChipIdentity& id);
  std::int16_t ChipID(ChipIdentity& id);
  // The ECU's CRC-16 (crc16.h) of `length` flash bytes from `address` of bank `bankNum`,
  // computed from the flash itself; the answer is awaited for as long as the range takes.
  std::int16_t FlashCrcOnce(byte bankNum, word address, word length, word& crc);
  std::int16_t FlashCrc(byte bankNum, word address, word length, word& crc);
  // Erases and blank-checks the sector of `part` that holds `address` of bank `bankNum`,
  // awaiting the answer for the datasheet's longest erase. errEraseFlash: the erase failed;
  // errInvalidErase: the program refused it (nothing erased). Neither is tried again; an
  // exchange that fails on the line is.
  std::int16_t SectorEraseOnce(byte bankNum, word address);
  std::int16_t SectorErase(const FlashPart& part, byte bankNum, word address);
  // `count` flash bytes at `address` of bank `bankNum` (memory type 2), with retries: read
  // (up to 169 a reply), or programmed (up to 32 a request, each byte awaited for the part's
  // longest programming at each of the program's attempts). The memory type is restored after.
  std::int16_t ReadFlash(byte bankNum, word address, byte* data, byte count);
  std::int16_t ProgramFlash(const FlashPart& part, byte bankNum, word address, byte* data,
                            byte count);

  void PowerOn(int autoOff);
  void PowerOff();
  byte GetWriteByte() { return writeByte; }
  byte GetDeviceCode() { return deviceCode; }

  // Frame primitives: each returns ok or the code of the first failure (left in errorCode).
  std::int16_t CheckSend(byte b);
  std::int16_t CheckReceive(byte& b);
  std::int16_t SendIdent(const char* ident);
  std::int16_t ReceiveIdent(byte* ident);
  std::int16_t SendAddr(dword addr);
  std::int16_t ReceiveAddr(dword& addr);
  std::int16_t SendCounter(byte n);
  std::int16_t ReceiveCounter(byte& n);
  std::int16_t SendWord(word w);
  std::int16_t ReceiveWord(dword& w);

  byte addr_length;
  char prim_ident[10];
  char slave_ident[10];
  word erase_count;
  byte program_count;
  byte SCheckSum;
  byte RCheckSum;
  byte save_ident[10];
  byte autoOffSwitch;
  byte writeByte;
  byte deviceCode;

 private:
  template <class SendParams>
  std::int16_t frameRequest(byte command, unsigned count, SendParams sendParams);
  std::int16_t sendRequest(byte command, const byte* params, unsigned count);
  bool sendAll(const byte* bytes, unsigned count);
  bool sendPlace(bool withBank, dword address, byte S_counter);
  unsigned placeLength(bool withBank) const;
  std::int16_t receiveReplyHead(byte& m);
  std::int16_t receiveLongReplyHead(byte& m);
  std::int16_t receiveBody(byte* buffer, byte m);
  std::int16_t receiveReply(byte* reply, byte& m, unsigned length, unsigned orLength);
  std::int16_t receiveReply(byte* reply, byte& m, unsigned length);
  std::int16_t checkReply(const byte* reply, byte command);
  std::int16_t replyEnded();
  void writeMCR();
  using Exchange = std::int16_t (TFlashPro::*)(dword, byte*, byte);
  std::int16_t tryExchange(Exchange once, dword address, byte* data, byte S_counter);
  template <class Once>
  std::int16_t retried(Once once, byte attempts);
  template <class Once>
  std::int16_t retried(Once once) {
    return retried(once, maxAttempt);
  }
  std::int16_t retriedCall(const std::function<std::int16_t()>& once);  // retried, for other files
  void waitForQuietLine();
  std::int16_t mendBlocks(dword address, byte* data, word length);
  std::int16_t mendBlock(dword address, byte* data, byte count, word crc);
  std::int16_t endRequest();
  template <class Work>
  std::int16_t waitingFor(dword milliseconds, Work work);
  std::int16_t replyWait();
  std::int16_t crcOnce(const byte* params, unsigned count, word& crc);
  std::int16_t writeBytes(dword address, byte* data, byte S_counter);
  bool requestMayRun_ = false;  // the last request went out whole, and its echoes failed
  bool requestWhole_ = false;   // every byte of the last request went out
  // The bootstrap program's gap limit between two bytes of a request at 16 MHz, with a
  // millisecond to spare, in milliseconds.
  static constexpr unsigned programGap = 40;
  byte blockAttempts_ = 0;
  bool replyBegun_ = false;       // the first byte of the reply to the last request has come
  byte command_ = 0;              // the last request's command
  std::uint64_t requestEnd_ = 0;  // when its last echo came, in the PC's microseconds
  dword readAnswer_ = 0;          // the longest an EEPROM read took to its reply's first byte
  // EEPROM writes go one byte per request from now on: after a page write that the EEPROM did
  // not take (a part of 8-byte pages wraps 16 bytes onto 8), or a write whose CRC disagreed.
  bool bytewise_ = false;
};
