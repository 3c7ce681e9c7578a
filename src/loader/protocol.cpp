#include "protocol.h"

constinit TProtocol::ClassWide TProtocol::common;

std::int16_t TProtocol::WriteData(dword, byte*, byte) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::ReadData(dword, byte*, byte) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::Run(dword) { return errorCode = errProtocolCommand; }
std::int16_t TProtocol::Reset() { return ok; }

// The dialogue hooks of the class have no behaviour in this console program.
void TProtocol::OpenDialog(const char*, const char*, const char*) {}
void TProtocol::CloseDialog() {}
void TProtocol::draw(const char*) {}
