// Addresses of the special function registers of the 8051 core and of the C509's extras that
// the simulation uses (C509-L user's manual, chapter 6).
#pragma once

#include <cstdint>

namespace sim::sfr {

enum : std::uint8_t {
  P0 = 0x80,
  SP = 0x81,
  DPL = 0x82,
  DPH = 0x83,
  PCON = 0x87,
  TCON = 0x88,
  TMOD = 0x89,
  TL0 = 0x8A,
  TL1 = 0x8B,
  TH0 = 0x8C,
  TH1 = 0x8D,
  P1 = 0x90,
  SCON = 0x98,
  SBUF = 0x99,
  P2 = 0xA0,
  IE = 0xA8,      // the C509's IEN0
  IEN0 = 0xA8,    // C509: EAL, WDT, ET2, ES0, ET1, EX1, ET0, EX0
  IP0 = 0xA9,     // C509: priority bit 0 of each interrupt group
  S0RELL = 0xAA,  // C509: baud-rate generator reload, low 8 bits
  P3 = 0xB0,
  PRSC = 0xB4,    // C509: prescalers of the timers and the baud-rate generator
  IP = 0xB8,      // the 8051's; on the C509 this address is IEN1
  IEN1 = 0xB8,    // C509: the external interrupts 2-6, the A/D converter, SWDT, EXEN2
  IP1 = 0xB9,     // C509: priority bit 1 of each interrupt group
  S0RELH = 0xBA,  // C509: baud-rate generator reload, bits 9-8
  PSW = 0xD0,
  ADCON0 = 0xD8,  // C509: bit 7 (BD) switches serial channel 0 to the baud-rate generator
  ACC = 0xE0,
  B = 0xF0,
};

}  // namespace sim::sfr
