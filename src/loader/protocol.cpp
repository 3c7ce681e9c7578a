#include "protocol.h"

platform::Shared<std::int16_t> TProtocol::tick = 0;
platform::Shared<std::int16_t> TProtocol::powerTick = 0;
platform::Shared<std::int16_t> TProtocol::timeout = 2;
std::int16_t TProtocol::memory = 0;
byte TProtocol::data_length = 16;
byte TProtocol::com = 0;
byte TProtocol::parity = 0;
byte TProtocol::stop = 0;
byte TProtocol::wordlength = 0;
dword TProtocol::baud = 0;
byte TProtocol::faultByte = 0;
dword TProtocol::faultAddr = 0;
dword TProtocol::faultAttempt = 0;
byte TProtocol::maxAttempt = 1;
std::int16_t TProtocol::errorCode = ok;
std::int16_t TProtocol::deltaTimeout = 40;
word TProtocol::COMBase = 0;
std::int16_t TProtocol::ifBank = 0;
byte TProtocol::bank = 0;
byte TProtocol::faultBank = 0;
std::int16_t TProtocol::KLine = 0;
std::int16_t TProtocol::IntUsed = 0;
bool TProtocol::frameOpen = false;
byte TProtocol::echoCount = 0;
byte TProtocol::echoFirst = 0;
byte TProtocol::echoByte[TProtocol::echoRing] = {};
std::uint64_t TProtocol::echoDue[TProtocol::echoRing] = {};
std::uint64_t TProtocol::lineFreeAt = 0;
dword TProtocol::echoLatency = 0;
byte TProtocol::keptCount = 0;
byte TProtocol::keptFirst = 0;
byte TProtocol::kept[TProtocol::echoRing] = {};

TProtocol::TProtocol() : timeoutRange(2) {}

std::int16_t TProtocol::WriteData(dword, byte*, byte) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::ReadData(dword, byte*, byte) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::Run(dword) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::Reset() { return ok; }

// The dialogue hooks of the class have no behaviour in this console program.
void TProtocol::OpenDialog(const char*, const char*, const char*) {}
void TProtocol::CloseDialog() {}
void TProtocol::draw(const char*) {}
