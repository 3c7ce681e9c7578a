// A small 8051 program for the virtual ECU, loaded at 0xF400 and started at 0xF420: serial
// mode 1; for every byte received, it answers that byte plus one with the receiver off, as the
// bootstrap programs answer. 0xF400 and 0xF410 hold RETI.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> incrementerProgram() {
  std::vector<std::uint8_t> image(32, 0x00);
  image[0x00] = image[0x10] = 0x32;
  const std::vector<std::uint8_t> code = {
      0x75, 0x98, 0x50,  // MOV SCON,#0x50
      0x30, 0x98, 0xFD,  // loop: JNB RI,loop
      0xC2, 0x98,        // CLR RI
      0xE5, 0x99,        // MOV A,SBUF
      0x04,              // INC A
      0xC2, 0x9C,        // CLR REN
      0xF5, 0x99,        // MOV SBUF,A
      0x30, 0x99, 0xFD,  // JNB TI,$
      0xC2, 0x99,        // CLR TI
      0xC2, 0x98,        // CLR RI
      0xD2, 0x9C,        // SETB REN
      0x80, 0xE9,        // SJMP loop
  };
  image.insert(image.end(), code.begin(), code.end());
  return image;
}
