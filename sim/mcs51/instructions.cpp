// The MCS-51 instruction set: one handler per instruction form, named mnemonic_dst_src with the
// operand suffixes byte (#data), mem (direct), ir (@Ri), r (Rn), bitaddr (bit), rel (offset).
//
// Read-modify-write instructions (ANL/ORL/XRL direct, INC/DEC direct, DJNZ direct, JBC, CPL/CLR/
// SETB bit, MOV bit,C) read a port's latch; every other read of a port reads its pins.
#include <bit>
#include <utility>

#include "core.h"

namespace sim {

namespace {

constexpr std::uint8_t PSW_CY = 0x80;  // carry
constexpr std::uint8_t PSW_AC = 0x40;  // auxiliary carry, out of bit 3
constexpr std::uint8_t PSW_OV = 0x04;  // signed overflow

// clang-format off
constexpr std::array<std::uint8_t, 256> kCycles = {
  //0 1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00 NOP AJMP LJMP RR INC
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10 JBC ACALL LCALL RRC DEC
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x20 JB AJMP RET RL ADD
    2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x30 JNB ACALL RETI RLC ADDC
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40 JC AJMP ORL
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50 JNC ACALL ANL
    2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60 JZ AJMP XRL
    2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x70 JNZ ACALL ORL C JMP MOV #data
    2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80 SJMP AJMP ANL C MOVC DIV MOV dir
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90 MOV DPTR ACALL MOV bit MOVC SUBB
    2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xA0 ORL C AJMP MOV C INC DPTR MUL - MOV
    2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xB0 ANL C ACALL CPL CJNE
    2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0 PUSH AJMP CLR SWAP XCH
    2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0 POP ACALL SETB DA DJNZ XCHD
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0 MOVX AJMP CLR MOV A
    2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xF0 MOVX ACALL CPL MOV
};
// clang-format on

}  // namespace

const std::array<std::uint8_t, 256>& Mcs51::cycleTable() { return kCycles; }

struct Mcs51::Ops {
  // --- helpers shared by the forms ---
  static std::uint8_t& ir(Mcs51& m, unsigned i) { return m.iram_[m.reg(i)]; }

  static void add(Mcs51& m, std::uint8_t v, unsigned c) {
    const unsigned a = m.acc();
    const unsigned r = a + v + c;
    std::uint8_t psw = m.psw() & std::uint8_t(~(PSW_CY | PSW_AC | PSW_OV));
    if (r > 0xFF) psw |= PSW_CY;
    if ((a & 0x0F) + (v & 0x0F) + c > 0x0F) psw |= PSW_AC;
    if ((a ^ r) & (v ^ r) & 0x80) psw |= PSW_OV;
    m.psw() = psw;
    m.acc() = std::uint8_t(r);
  }
  static void subb(Mcs51& m, std::uint8_t v) {
    const unsigned a = m.acc();
    const unsigned c = m.carry() ? 1 : 0;
    const unsigned r = a - v - c;
    std::uint8_t psw = m.psw() & std::uint8_t(~(PSW_CY | PSW_AC | PSW_OV));
    if (a < v + c) psw |= PSW_CY;
    if ((a & 0x0F) < (v & 0x0F) + c) psw |= PSW_AC;
    if ((a ^ v) & (a ^ r) & 0x80) psw |= PSW_OV;
    m.psw() = psw;
    m.acc() = std::uint8_t(r);
  }
  static void jump(Mcs51& m, bool taken) {
    const auto rel = std::int8_t(m.fetch());
    if (taken) m.pc_ = std::uint16_t(m.pc_ + rel);
  }
  static void cjne(Mcs51& m, std::uint8_t a, std::uint8_t b) {
    m.setCarry(a < b);
    jump(m, a != b);
  }
  static void pushPc(Mcs51& m) {
    m.push(std::uint8_t(m.pc_));
    m.push(std::uint8_t(m.pc_ >> 8));
  }
  static std::uint16_t addr11(Mcs51& m, std::uint8_t op) {
    const std::uint8_t low = m.fetch();
    return std::uint16_t((m.pc_ & 0xF800) | ((op & 0xE0) << 3) | low);
  }
  // A read-modify-write of a direct byte: reads the latch, writes the result back.
  template <typename F>
  static void rmwMem(Mcs51& m, std::uint8_t a, F f) {
    m.writeDirect(a, f(m.readDirectLatch(a)));
  }
  template <typename F>
  static void rmwBit(Mcs51& m, std::uint8_t bit, F f) {
    const std::uint8_t a = bitByte(bit);
    const std::uint8_t mask = std::uint8_t(1u << (bit & 7));
    const std::uint8_t v = m.readDirectLatch(a);
    const bool nv = f((v & mask) != 0);
    m.writeDirect(a, nv ? std::uint8_t(v | mask) : std::uint8_t(v & ~mask));
  }

  // --- control flow ---
  static void nop(Mcs51&) {}
  // 0xA5 is not an instruction; the core treats it as a one-byte, one-cycle NOP.
  static void illegal(Mcs51&) {}
  static void ajmp_addr11(Mcs51& m, std::uint8_t op) { m.pc_ = addr11(m, op); }
  static void acall_addr11(Mcs51& m, std::uint8_t op) {
    const std::uint16_t to = addr11(m, op);
    pushPc(m);
    m.pc_ = to;
  }
  static void ljmp_addr16(Mcs51& m) { m.pc_ = m.fetch16(); }
  static void lcall_addr16(Mcs51& m) {
    const std::uint16_t to = m.fetch16();
    pushPc(m);
    m.pc_ = to;
  }
  static void ret(Mcs51& m) {
    const std::uint8_t hi = m.pop();
    const std::uint8_t lo = m.pop();
    m.pc_ = std::uint16_t(hi << 8 | lo);
  }
  static void reti(Mcs51& m) {
    ret(m);
    m.checkIrq_ = true;
    // The highest level in service ends.
    if (m.inService_) m.inService_ &= std::uint8_t(~std::bit_floor(unsigned(m.inService_)));
    m.irqBlocked_ = true;
  }
  static void sjmp_rel(Mcs51& m) { jump(m, true); }
  static void jmp_iadptr(Mcs51& m) { m.pc_ = std::uint16_t(m.acc() + m.dptr()); }
  static void jc_rel(Mcs51& m) { jump(m, m.carry()); }
  static void jnc_rel(Mcs51& m) { jump(m, !m.carry()); }
  static void jz_rel(Mcs51& m) { jump(m, m.acc() == 0); }
  static void jnz_rel(Mcs51& m) { jump(m, m.acc() != 0); }
  static void jb_bitaddr_rel(Mcs51& m) { jump(m, m.readBit(m.fetch())); }
  static void jnb_bitaddr_rel(Mcs51& m) { jump(m, !m.readBit(m.fetch())); }
  static void jbc_bitaddr_rel(Mcs51& m) {
    const std::uint8_t bit = m.fetch();
    bool was = false;
    rmwBit(m, bit, [&](bool v) {
      was = v;
      return false;
    });
    jump(m, was);
  }
  static void cjne_a_byte(Mcs51& m) { cjne(m, m.acc(), m.fetch()); }
  static void cjne_a_mem(Mcs51& m) { cjne(m, m.acc(), m.readDirect(m.fetch())); }
  static void cjne_ir_byte(Mcs51& m, unsigned i) { cjne(m, ir(m, i), m.fetch()); }
  static void cjne_r_byte(Mcs51& m, unsigned n) { cjne(m, m.reg(n), m.fetch()); }
  static void djnz_r_rel(Mcs51& m, unsigned n) { jump(m, --m.reg(n) != 0); }
  static void djnz_mem_rel(Mcs51& m) {
    const std::uint8_t a = m.fetch();
    std::uint8_t v = 0;
    rmwMem(m, a, [&](std::uint8_t x) { return v = std::uint8_t(x - 1); });
    jump(m, v != 0);
  }

  // --- arithmetic ---
  static void add_a_byte(Mcs51& m) { add(m, m.fetch(), 0); }
  static void add_a_mem(Mcs51& m) { add(m, m.readDirect(m.fetch()), 0); }
  static void add_a_ir(Mcs51& m, unsigned i) { add(m, ir(m, i), 0); }
  static void add_a_r(Mcs51& m, unsigned n) { add(m, m.reg(n), 0); }
  static void addc_a_byte(Mcs51& m) { add(m, m.fetch(), m.carry()); }
  static void addc_a_mem(Mcs51& m) { add(m, m.readDirect(m.fetch()), m.carry()); }
  static void addc_a_ir(Mcs51& m, unsigned i) { add(m, ir(m, i), m.carry()); }
  static void addc_a_r(Mcs51& m, unsigned n) { add(m, m.reg(n), m.carry()); }
  static void subb_a_byte(Mcs51& m) { subb(m, m.fetch()); }
  static void subb_a_mem(Mcs51& m) { subb(m, m.readDirect(m.fetch())); }
  static void subb_a_ir(Mcs51& m, unsigned i) { subb(m, ir(m, i)); }
  static void subb_a_r(Mcs51& m, unsigned n) { subb(m, m.reg(n)); }
  static void inc_a(Mcs51& m) { ++m.acc(); }
  static void inc_mem(Mcs51& m) {
    rmwMem(m, m.fetch(), [](std::uint8_t x) { return std::uint8_t(x + 1); });
  }
  static void inc_ir(Mcs51& m, unsigned i) { ++ir(m, i); }
  static void inc_r(Mcs51& m, unsigned n) { ++m.reg(n); }
  static void inc_dptr(Mcs51& m) { m.setDptr(std::uint16_t(m.dptr() + 1)); }
  static void dec_a(Mcs51& m) { --m.acc(); }
  static void dec_mem(Mcs51& m) {
    rmwMem(m, m.fetch(), [](std::uint8_t x) { return std::uint8_t(x - 1); });
  }
  static void dec_ir(Mcs51& m, unsigned i) { --ir(m, i); }
  static void dec_r(Mcs51& m, unsigned n) { --m.reg(n); }
  static void mul_ab(Mcs51& m) {
    const unsigned r = unsigned(m.acc()) * m.regB();
    m.acc() = std::uint8_t(r);
    m.regB() = std::uint8_t(r >> 8);
    m.psw() = std::uint8_t((m.psw() & ~(PSW_CY | PSW_OV)) | (r > 0xFF ? PSW_OV : 0));
  }
  static void div_ab(Mcs51& m) {
    const std::uint8_t a = m.acc(), b = m.regB();
    std::uint8_t psw = m.psw() & std::uint8_t(~(PSW_CY | PSW_OV));
    if (b == 0) {
      // Division by zero: OV set; the 8051 leaves A and B undefined, here unchanged.
      psw |= PSW_OV;
    } else {
      m.acc() = std::uint8_t(a / b);
      m.regB() = std::uint8_t(a % b);
    }
    m.psw() = psw;
  }
  static void da_a(Mcs51& m) {
    unsigned a = m.acc();
    std::uint8_t psw = m.psw();
    if ((psw & PSW_AC) || (a & 0x0F) > 9) {
      a += 0x06;
      if (a > 0xFF) psw |= PSW_CY;
    }
    if ((psw & PSW_CY) || (a & 0xF0) > 0x90) {
      a += 0x60;
      if (a > 0xFF) psw |= PSW_CY;
    }
    m.psw() = psw;
    m.acc() = std::uint8_t(a);
  }

  // --- logic on A ---
  static void anl_a_byte(Mcs51& m) { m.acc() &= m.fetch(); }
  static void anl_a_mem(Mcs51& m) { m.acc() &= m.readDirect(m.fetch()); }
  static void anl_a_ir(Mcs51& m, unsigned i) { m.acc() &= ir(m, i); }
  static void anl_a_r(Mcs51& m, unsigned n) { m.acc() &= m.reg(n); }
  static void orl_a_byte(Mcs51& m) { m.acc() |= m.fetch(); }
  static void orl_a_mem(Mcs51& m) { m.acc() |= m.readDirect(m.fetch()); }
  static void orl_a_ir(Mcs51& m, unsigned i) { m.acc() |= ir(m, i); }
  static void orl_a_r(Mcs51& m, unsigned n) { m.acc() |= m.reg(n); }
  static void xrl_a_byte(Mcs51& m) { m.acc() ^= m.fetch(); }
  static void xrl_a_mem(Mcs51& m) { m.acc() ^= m.readDirect(m.fetch()); }
  static void xrl_a_ir(Mcs51& m, unsigned i) { m.acc() ^= ir(m, i); }
  static void xrl_a_r(Mcs51& m, unsigned n) { m.acc() ^= m.reg(n); }
  static void anl_mem_a(Mcs51& m) {
    const std::uint8_t a = m.acc();
    rmwMem(m, m.fetch(), [a](std::uint8_t x) { return std::uint8_t(x & a); });
  }
  static void orl_mem_a(Mcs51& m) {
    const std::uint8_t a = m.acc();
    rmwMem(m, m.fetch(), [a](std::uint8_t x) { return std::uint8_t(x | a); });
  }
  static void xrl_mem_a(Mcs51& m) {
    const std::uint8_t a = m.acc();
    rmwMem(m, m.fetch(), [a](std::uint8_t x) { return std::uint8_t(x ^ a); });
  }
  static void anl_mem_byte(Mcs51& m) {
    const std::uint8_t a = m.fetch(), d = m.fetch();
    rmwMem(m, a, [d](std::uint8_t x) { return std::uint8_t(x & d); });
  }
  static void orl_mem_byte(Mcs51& m) {
    const std::uint8_t a = m.fetch(), d = m.fetch();
    rmwMem(m, a, [d](std::uint8_t x) { return std::uint8_t(x | d); });
  }
  static void xrl_mem_byte(Mcs51& m) {
    const std::uint8_t a = m.fetch(), d = m.fetch();
    rmwMem(m, a, [d](std::uint8_t x) { return std::uint8_t(x ^ d); });
  }
  static void clr_a(Mcs51& m) { m.acc() = 0; }
  static void cpl_a(Mcs51& m) { m.acc() = std::uint8_t(~m.acc()); }
  static void rl_a(Mcs51& m) { m.acc() = std::uint8_t(m.acc() << 1 | m.acc() >> 7); }
  static void rr_a(Mcs51& m) { m.acc() = std::uint8_t(m.acc() >> 1 | m.acc() << 7); }
  static void rlc_a(Mcs51& m) {
    const std::uint8_t a = m.acc();
    m.acc() = std::uint8_t(a << 1 | (m.carry() ? 1 : 0));
    m.setCarry(a & 0x80);
  }
  static void rrc_a(Mcs51& m) {
    const std::uint8_t a = m.acc();
    m.acc() = std::uint8_t(a >> 1 | (m.carry() ? 0x80 : 0));
    m.setCarry(a & 1);
  }
  static void swap_a(Mcs51& m) { m.acc() = std::uint8_t(m.acc() << 4 | m.acc() >> 4); }

  // --- bits ---
  static void clr_c(Mcs51& m) { m.setCarry(false); }
  static void setb_c(Mcs51& m) { m.setCarry(true); }
  static void cpl_c(Mcs51& m) { m.setCarry(!m.carry()); }
  static void clr_bitaddr(Mcs51& m) {
    rmwBit(m, m.fetch(), [](bool) { return false; });
  }
  static void setb_bitaddr(Mcs51& m) {
    rmwBit(m, m.fetch(), [](bool) { return true; });
  }
  static void cpl_bitaddr(Mcs51& m) {
    rmwBit(m, m.fetch(), [](bool v) { return !v; });
  }
  static void mov_bitaddr_c(Mcs51& m) {
    const bool c = m.carry();
    rmwBit(m, m.fetch(), [c](bool) { return c; });
  }
  static void mov_c_bitaddr(Mcs51& m) { m.setCarry(m.readBit(m.fetch())); }
  static void anl_c_bitaddr(Mcs51& m) {
    const bool b = m.readBit(m.fetch());
    m.setCarry(m.carry() && b);
  }
  static void anl_c_nbitaddr(Mcs51& m) {
    const bool b = m.readBit(m.fetch());
    m.setCarry(m.carry() && !b);
  }
  static void orl_c_bitaddr(Mcs51& m) {
    const bool b = m.readBit(m.fetch());
    m.setCarry(m.carry() || b);
  }
  static void orl_c_nbitaddr(Mcs51& m) {
    const bool b = m.readBit(m.fetch());
    m.setCarry(m.carry() || !b);
  }

  // --- moves ---
  static void mov_a_byte(Mcs51& m) { m.acc() = m.fetch(); }
  static void mov_a_mem(Mcs51& m) { m.acc() = m.readDirect(m.fetch()); }
  static void mov_a_ir(Mcs51& m, unsigned i) { m.acc() = ir(m, i); }
  static void mov_a_r(Mcs51& m, unsigned n) { m.acc() = m.reg(n); }
  static void mov_mem_a(Mcs51& m) { m.writeDirect(m.fetch(), m.acc()); }
  static void mov_mem_byte(Mcs51& m) {
    const std::uint8_t a = m.fetch();
    m.writeDirect(a, m.fetch());
  }
  // Encoded source first, then destination.
  static void mov_mem_mem(Mcs51& m) {
    const std::uint8_t src = m.fetch();
    const std::uint8_t dst = m.fetch();
    m.writeDirect(dst, m.readDirect(src));
  }
  static void mov_mem_ir(Mcs51& m, unsigned i) { m.writeDirect(m.fetch(), ir(m, i)); }
  static void mov_mem_r(Mcs51& m, unsigned n) { m.writeDirect(m.fetch(), m.reg(n)); }
  static void mov_ir_a(Mcs51& m, unsigned i) { ir(m, i) = m.acc(); }
  static void mov_ir_byte(Mcs51& m, unsigned i) { ir(m, i) = m.fetch(); }
  static void mov_ir_mem(Mcs51& m, unsigned i) { ir(m, i) = m.readDirect(m.fetch()); }
  static void mov_r_a(Mcs51& m, unsigned n) { m.reg(n) = m.acc(); }
  static void mov_r_byte(Mcs51& m, unsigned n) { m.reg(n) = m.fetch(); }
  static void mov_r_mem(Mcs51& m, unsigned n) { m.reg(n) = m.readDirect(m.fetch()); }
  static void mov_dptr_byte(Mcs51& m) { m.setDptr(m.fetch16()); }
  static void movc_a_iapc(Mcs51& m) { m.acc() = m.code(std::uint16_t(m.acc() + m.pc_)); }
  static void movc_a_iadptr(Mcs51& m) { m.acc() = m.code(std::uint16_t(m.acc() + m.dptr())); }
  static void movx_a_idptr(Mcs51& m) { m.acc() = m.readExt(m.dptr()); }
  static void movx_idptr_a(Mcs51& m) { m.writeExt(m.dptr(), m.acc()); }
  // @Ri addresses external data memory with P2's latch as the high byte.
  static std::uint16_t pageAddress(Mcs51& m, unsigned i) {
    return std::uint16_t(m.sfr_[0xA0] << 8 | m.reg(i));
  }
  static void movx_a_ir(Mcs51& m, unsigned i) { m.acc() = m.readExt(pageAddress(m, i)); }
  static void movx_ir_a(Mcs51& m, unsigned i) { m.writeExt(pageAddress(m, i), m.acc()); }
  // SP is incremented before the operand is read, so PUSH SP stores the incremented value.
  static void push(Mcs51& m) {
    const std::uint8_t a = m.fetch();
    const std::uint8_t at = ++m.sp();
    m.iram_[at] = m.readDirect(a);
  }
  static void pop(Mcs51& m) {
    const std::uint8_t a = m.fetch();
    m.writeDirect(a, m.pop());
  }
  static void xch_a_mem(Mcs51& m) {
    const std::uint8_t a = m.fetch();
    const std::uint8_t v = m.readDirect(a);
    m.writeDirect(a, m.acc());
    m.acc() = v;
  }
  static void xch_a_ir(Mcs51& m, unsigned i) { std::swap(m.acc(), ir(m, i)); }
  static void xch_a_r(Mcs51& m, unsigned n) { std::swap(m.acc(), m.reg(n)); }
  static void xchd_a_ir(Mcs51& m, unsigned i) {
    std::uint8_t& r = ir(m, i);
    const std::uint8_t a = m.acc();
    m.acc() = std::uint8_t((a & 0xF0) | (r & 0x0F));
    r = std::uint8_t((r & 0xF0) | (a & 0x0F));
  }
};

[[gnu::flatten]] void Mcs51::execute(std::uint8_t op) {
  Mcs51& m = *this;
  // clang-format off
  switch (op) {
    case 0x00: Ops::nop(m); break;               // NOP
    case 0x01: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0x02: Ops::ljmp_addr16(m); break;       // LJMP addr16
    case 0x03: Ops::rr_a(m); break;              // RR A
    case 0x04: Ops::inc_a(m); break;             // INC A
    case 0x05: Ops::inc_mem(m); break;           // INC direct
    case 0x06: Ops::inc_ir(m, 0); break;         // INC @R0
    case 0x07: Ops::inc_ir(m, 1); break;         // INC @R1
    case 0x08: Ops::inc_r(m, 0); break;          // INC R0
    case 0x09: Ops::inc_r(m, 1); break;          // INC R1
    case 0x0A: Ops::inc_r(m, 2); break;          // INC R2
    case 0x0B: Ops::inc_r(m, 3); break;          // INC R3
    case 0x0C: Ops::inc_r(m, 4); break;          // INC R4
    case 0x0D: Ops::inc_r(m, 5); break;          // INC R5
    case 0x0E: Ops::inc_r(m, 6); break;          // INC R6
    case 0x0F: Ops::inc_r(m, 7); break;          // INC R7
    case 0x10: Ops::jbc_bitaddr_rel(m); break;   // JBC bit,rel
    case 0x11: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0x12: Ops::lcall_addr16(m); break;      // LCALL addr16
    case 0x13: Ops::rrc_a(m); break;             // RRC A
    case 0x14: Ops::dec_a(m); break;             // DEC A
    case 0x15: Ops::dec_mem(m); break;           // DEC direct
    case 0x16: Ops::dec_ir(m, 0); break;         // DEC @R0
    case 0x17: Ops::dec_ir(m, 1); break;         // DEC @R1
    case 0x18: Ops::dec_r(m, 0); break;          // DEC R0
    case 0x19: Ops::dec_r(m, 1); break;          // DEC R1
    case 0x1A: Ops::dec_r(m, 2); break;          // DEC R2
    case 0x1B: Ops::dec_r(m, 3); break;          // DEC R3
    case 0x1C: Ops::dec_r(m, 4); break;          // DEC R4
    case 0x1D: Ops::dec_r(m, 5); break;          // DEC R5
    case 0x1E: Ops::dec_r(m, 6); break;          // DEC R6
    case 0x1F: Ops::dec_r(m, 7); break;          // DEC R7
    case 0x20: Ops::jb_bitaddr_rel(m); break;    // JB bit,rel
    case 0x21: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0x22: Ops::ret(m); break;               // RET
    case 0x23: Ops::rl_a(m); break;              // RL A
    case 0x24: Ops::add_a_byte(m); break;        // ADD A,#data
    case 0x25: Ops::add_a_mem(m); break;         // ADD A,direct
    case 0x26: Ops::add_a_ir(m, 0); break;       // ADD A,@R0
    case 0x27: Ops::add_a_ir(m, 1); break;       // ADD A,@R1
    case 0x28: Ops::add_a_r(m, 0); break;        // ADD A,R0
    case 0x29: Ops::add_a_r(m, 1); break;        // ADD A,R1
    case 0x2A: Ops::add_a_r(m, 2); break;        // ADD A,R2
    case 0x2B: Ops::add_a_r(m, 3); break;        // ADD A,R3
    case 0x2C: Ops::add_a_r(m, 4); break;        // ADD A,R4
    case 0x2D: Ops::add_a_r(m, 5); break;        // ADD A,R5
    case 0x2E: Ops::add_a_r(m, 6); break;        // ADD A,R6
    case 0x2F: Ops::add_a_r(m, 7); break;        // ADD A,R7
    case 0x30: Ops::jnb_bitaddr_rel(m); break;   // JNB bit,rel
    case 0x31: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0x32: Ops::reti(m); break;              // RETI
    case 0x33: Ops::rlc_a(m); break;             // RLC A
    case 0x34: Ops::addc_a_byte(m); break;       // ADDC A,#data
    case 0x35: Ops::addc_a_mem(m); break;        // ADDC A,direct
    case 0x36: Ops::addc_a_ir(m, 0); break;      // ADDC A,@R0
    case 0x37: Ops::addc_a_ir(m, 1); break;      // ADDC A,@R1
    case 0x38: Ops::addc_a_r(m, 0); break;       // ADDC A,R0
    case 0x39: Ops::addc_a_r(m, 1); break;       // ADDC A,R1
    case 0x3A: Ops::addc_a_r(m, 2); break;       // ADDC A,R2
    case 0x3B: Ops::addc_a_r(m, 3); break;       // ADDC A,R3
    case 0x3C: Ops::addc_a_r(m, 4); break;       // ADDC A,R4
    case 0x3D: Ops::addc_a_r(m, 5); break;       // ADDC A,R5
    case 0x3E: Ops::addc_a_r(m, 6); break;       // ADDC A,R6
    case 0x3F: Ops::addc_a_r(m, 7); break;       // ADDC A,R7
    case 0x40: Ops::jc_rel(m); break;            // JC rel
    case 0x41: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0x42: Ops::orl_mem_a(m); break;         // ORL direct,A
    case 0x43: Ops::orl_mem_byte(m); break;      // ORL direct,#data
    case 0x44: Ops::orl_a_byte(m); break;        // ORL A,#data
    case 0x45: Ops::orl_a_mem(m); break;         // ORL A,direct
    case 0x46: Ops::orl_a_ir(m, 0); break;       // ORL A,@R0
    case 0x47: Ops::orl_a_ir(m, 1); break;       // ORL A,@R1
    case 0x48: Ops::orl_a_r(m, 0); break;        // ORL A,R0
    case 0x49: Ops::orl_a_r(m, 1); break;        // ORL A,R1
    case 0x4A: Ops::orl_a_r(m, 2); break;        // ORL A,R2
    case 0x4B: Ops::orl_a_r(m, 3); break;        // ORL A,R3
    case 0x4C: Ops::orl_a_r(m, 4); break;        // ORL A,R4
    case 0x4D: Ops::orl_a_r(m, 5); break;        // ORL A,R5
    case 0x4E: Ops::orl_a_r(m, 6); break;        // ORL A,R6
    case 0x4F: Ops::orl_a_r(m, 7); break;        // ORL A,R7
    case 0x50: Ops::jnc_rel(m); break;           // JNC rel
    case 0x51: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0x52: Ops::anl_mem_a(m); break;         // ANL direct,A
    case 0x53: Ops::anl_mem_byte(m); break;      // ANL direct,#data
    case 0x54: Ops::anl_a_byte(m); break;        // ANL A,#data
    case 0x55: Ops::anl_a_mem(m); break;         // ANL A,direct
    case 0x56: Ops::anl_a_ir(m, 0); break;       // ANL A,@R0
    case 0x57: Ops::anl_a_ir(m, 1); break;       // ANL A,@R1
    case 0x58: Ops::anl_a_r(m, 0); break;        // ANL A,R0
    case 0x59: Ops::anl_a_r(m, 1); break;        // ANL A,R1
    case 0x5A: Ops::anl_a_r(m, 2); break;        // ANL A,R2
    case 0x5B: Ops::anl_a_r(m, 3); break;        // ANL A,R3
    case 0x5C: Ops::anl_a_r(m, 4); break;        // ANL A,R4
    case 0x5D: Ops::anl_a_r(m, 5); break;        // ANL A,R5
    case 0x5E: Ops::anl_a_r(m, 6); break;        // ANL A,R6
    case 0x5F: Ops::anl_a_r(m, 7); break;        // ANL A,R7
    case 0x60: Ops::jz_rel(m); break;            // JZ rel
    case 0x61: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0x62: Ops::xrl_mem_a(m); break;         // XRL direct,A
    case 0x63: Ops::xrl_mem_byte(m); break;      // XRL direct,#data
    case 0x64: Ops::xrl_a_byte(m); break;        // XRL A,#data
    case 0x65: Ops::xrl_a_mem(m); break;         // XRL A,direct
    case 0x66: Ops::xrl_a_ir(m, 0); break;       // XRL A,@R0
    case 0x67: Ops::xrl_a_ir(m, 1); break;       // XRL A,@R1
    case 0x68: Ops::xrl_a_r(m, 0); break;        // XRL A,R0
    case 0x69: Ops::xrl_a_r(m, 1); break;        // XRL A,R1
    case 0x6A: Ops::xrl_a_r(m, 2); break;        // XRL A,R2
    case 0x6B: Ops::xrl_a_r(m, 3); break;        // XRL A,R3
    case 0x6C: Ops::xrl_a_r(m, 4); break;        // XRL A,R4
    case 0x6D: Ops::xrl_a_r(m, 5); break;        // XRL A,R5
    case 0x6E: Ops::xrl_a_r(m, 6); break;        // XRL A,R6
    case 0x6F: Ops::xrl_a_r(m, 7); break;        // XRL A,R7
    case 0x70: Ops::jnz_rel(m); break;           // JNZ rel
    case 0x71: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0x72: Ops::orl_c_bitaddr(m); break;     // ORL C,bit
    case 0x73: Ops::jmp_iadptr(m); break;        // JMP @A+DPTR
    case 0x74: Ops::mov_a_byte(m); break;        // MOV A,#data
    case 0x75: Ops::mov_mem_byte(m); break;      // MOV direct,#data
    case 0x76: Ops::mov_ir_byte(m, 0); break;    // MOV @R0,#data
    case 0x77: Ops::mov_ir_byte(m, 1); break;    // MOV @R1,#data
    case 0x78: Ops::mov_r_byte(m, 0); break;     // MOV R0,#data
    case 0x79: Ops::mov_r_byte(m, 1); break;     // MOV R1,#data
    case 0x7A: Ops::mov_r_byte(m, 2); break;     // MOV R2,#data
    case 0x7B: Ops::mov_r_byte(m, 3); break;     // MOV R3,#data
    case 0x7C: Ops::mov_r_byte(m, 4); break;     // MOV R4,#data
    case 0x7D: Ops::mov_r_byte(m, 5); break;     // MOV R5,#data
    case 0x7E: Ops::mov_r_byte(m, 6); break;     // MOV R6,#data
    case 0x7F: Ops::mov_r_byte(m, 7); break;     // MOV R7,#data
    case 0x80: Ops::sjmp_rel(m); break;          // SJMP rel
    case 0x81: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0x82: Ops::anl_c_bitaddr(m); break;     // ANL C,bit
    case 0x83: Ops::movc_a_iapc(m); break;       // MOVC A,@A+PC
    case 0x84: Ops::div_ab(m); break;            // DIV AB
    case 0x85: Ops::mov_mem_mem(m); break;       // MOV direct,direct
    case 0x86: Ops::mov_mem_ir(m, 0); break;     // MOV direct,@R0
    case 0x87: Ops::mov_mem_ir(m, 1); break;     // MOV direct,@R1
    case 0x88: Ops::mov_mem_r(m, 0); break;      // MOV direct,R0
    case 0x89: Ops::mov_mem_r(m, 1); break;      // MOV direct,R1
    case 0x8A: Ops::mov_mem_r(m, 2); break;      // MOV direct,R2
    case 0x8B: Ops::mov_mem_r(m, 3); break;      // MOV direct,R3
    case 0x8C: Ops::mov_mem_r(m, 4); break;      // MOV direct,R4
    case 0x8D: Ops::mov_mem_r(m, 5); break;      // MOV direct,R5
    case 0x8E: Ops::mov_mem_r(m, 6); break;      // MOV direct,R6
    case 0x8F: Ops::mov_mem_r(m, 7); break;      // MOV direct,R7
    case 0x90: Ops::mov_dptr_byte(m); break;     // MOV DPTR,#data16
    case 0x91: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0x92: Ops::mov_bitaddr_c(m); break;     // MOV bit,C
    case 0x93: Ops::movc_a_iadptr(m); break;     // MOVC A,@A+DPTR
    case 0x94: Ops::subb_a_byte(m); break;       // SUBB A,#data
    case 0x95: Ops::subb_a_mem(m); break;        // SUBB A,direct
    case 0x96: Ops::subb_a_ir(m, 0); break;      // SUBB A,@R0
    case 0x97: Ops::subb_a_ir(m, 1); break;      // SUBB A,@R1
    case 0x98: Ops::subb_a_r(m, 0); break;       // SUBB A,R0
    case 0x99: Ops::subb_a_r(m, 1); break;       // SUBB A,R1
    case 0x9A: Ops::subb_a_r(m, 2); break;       // SUBB A,R2
    case 0x9B: Ops::subb_a_r(m, 3); break;       // SUBB A,R3
    case 0x9C: Ops::subb_a_r(m, 4); break;       // SUBB A,R4
    case 0x9D: Ops::subb_a_r(m, 5); break;       // SUBB A,R5
    case 0x9E: Ops::subb_a_r(m, 6); break;       // SUBB A,R6
    case 0x9F: Ops::subb_a_r(m, 7); break;       // SUBB A,R7
    case 0xA0: Ops::orl_c_nbitaddr(m); break;    // ORL C,/bit
    case 0xA1: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0xA2: Ops::mov_c_bitaddr(m); break;     // MOV C,bit
    case 0xA3: Ops::inc_dptr(m); break;          // INC DPTR
    case 0xA4: Ops::mul_ab(m); break;            // MUL AB
    case 0xA5: Ops::illegal(m); break;           // undefined: a one-cycle NOP
    case 0xA6: Ops::mov_ir_mem(m, 0); break;     // MOV @R0,direct
    case 0xA7: Ops::mov_ir_mem(m, 1); break;     // MOV @R1,direct
    case 0xA8: Ops::mov_r_mem(m, 0); break;      // MOV R0,direct
    case 0xA9: Ops::mov_r_mem(m, 1); break;      // MOV R1,direct
    case 0xAA: Ops::mov_r_mem(m, 2); break;      // MOV R2,direct
    case 0xAB: Ops::mov_r_mem(m, 3); break;      // MOV R3,direct
    case 0xAC: Ops::mov_r_mem(m, 4); break;      // MOV R4,direct
    case 0xAD: Ops::mov_r_mem(m, 5); break;      // MOV R5,direct
    case 0xAE: Ops::mov_r_mem(m, 6); break;      // MOV R6,direct
    case 0xAF: Ops::mov_r_mem(m, 7); break;      // MOV R7,direct
    case 0xB0: Ops::anl_c_nbitaddr(m); break;    // ANL C,/bit
    case 0xB1: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0xB2: Ops::cpl_bitaddr(m); break;       // CPL bit
    case 0xB3: Ops::cpl_c(m); break;             // CPL C
    case 0xB4: Ops::cjne_a_byte(m); break;       // CJNE A,#data,rel
    case 0xB5: Ops::cjne_a_mem(m); break;        // CJNE A,direct,rel
    case 0xB6: Ops::cjne_ir_byte(m, 0); break;   // CJNE @R0,#data,rel
    case 0xB7: Ops::cjne_ir_byte(m, 1); break;   // CJNE @R1,#data,rel
    case 0xB8: Ops::cjne_r_byte(m, 0); break;    // CJNE R0,#data,rel
    case 0xB9: Ops::cjne_r_byte(m, 1); break;    // CJNE R1,#data,rel
    case 0xBA: Ops::cjne_r_byte(m, 2); break;    // CJNE R2,#data,rel
    case 0xBB: Ops::cjne_r_byte(m, 3); break;    // CJNE R3,#data,rel
    case 0xBC: Ops::cjne_r_byte(m, 4); break;    // CJNE R4,#data,rel
    case 0xBD: Ops::cjne_r_byte(m, 5); break;    // CJNE R5,#data,rel
    case 0xBE: Ops::cjne_r_byte(m, 6); break;    // CJNE R6,#data,rel
    case 0xBF: Ops::cjne_r_byte(m, 7); break;    // CJNE R7,#data,rel
    case 0xC0: Ops::push(m); break;              // PUSH direct
    case 0xC1: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0xC2: Ops::clr_bitaddr(m); break;       // CLR bit
    case 0xC3: Ops::clr_c(m); break;             // CLR C
    case 0xC4: Ops::swap_a(m); break;            // SWAP A
    case 0xC5: Ops::xch_a_mem(m); break;         // XCH A,direct
    case 0xC6: Ops::xch_a_ir(m, 0); break;       // XCH A,@R0
    case 0xC7: Ops::xch_a_ir(m, 1); break;       // XCH A,@R1
    case 0xC8: Ops::xch_a_r(m, 0); break;        // XCH A,R0
    case 0xC9: Ops::xch_a_r(m, 1); break;        // XCH A,R1
    case 0xCA: Ops::xch_a_r(m, 2); break;        // XCH A,R2
    case 0xCB: Ops::xch_a_r(m, 3); break;        // XCH A,R3
    case 0xCC: Ops::xch_a_r(m, 4); break;        // XCH A,R4
    case 0xCD: Ops::xch_a_r(m, 5); break;        // XCH A,R5
    case 0xCE: Ops::xch_a_r(m, 6); break;        // XCH A,R6
    case 0xCF: Ops::xch_a_r(m, 7); break;        // XCH A,R7
    case 0xD0: Ops::pop(m); break;               // POP direct
    case 0xD1: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0xD2: Ops::setb_bitaddr(m); break;      // SETB bit
    case 0xD3: Ops::setb_c(m); break;            // SETB C
    case 0xD4: Ops::da_a(m); break;              // DA A
    case 0xD5: Ops::djnz_mem_rel(m); break;      // DJNZ direct,rel
    case 0xD6: Ops::xchd_a_ir(m, 0); break;      // XCHD A,@R0
    case 0xD7: Ops::xchd_a_ir(m, 1); break;      // XCHD A,@R1
    case 0xD8: Ops::djnz_r_rel(m, 0); break;     // DJNZ R0,rel
    case 0xD9: Ops::djnz_r_rel(m, 1); break;     // DJNZ R1,rel
    case 0xDA: Ops::djnz_r_rel(m, 2); break;     // DJNZ R2,rel
    case 0xDB: Ops::djnz_r_rel(m, 3); break;     // DJNZ R3,rel
    case 0xDC: Ops::djnz_r_rel(m, 4); break;     // DJNZ R4,rel
    case 0xDD: Ops::djnz_r_rel(m, 5); break;     // DJNZ R5,rel
    case 0xDE: Ops::djnz_r_rel(m, 6); break;     // DJNZ R6,rel
    case 0xDF: Ops::djnz_r_rel(m, 7); break;     // DJNZ R7,rel
    case 0xE0: Ops::movx_a_idptr(m); break;      // MOVX A,@DPTR
    case 0xE1: Ops::ajmp_addr11(m, op); break;   // AJMP addr11
    case 0xE2: Ops::movx_a_ir(m, 0); break;      // MOVX A,@R0
    case 0xE3: Ops::movx_a_ir(m, 1); break;      // MOVX A,@R1
    case 0xE4: Ops::clr_a(m); break;             // CLR A
    case 0xE5: Ops::mov_a_mem(m); break;         // MOV A,direct
    case 0xE6: Ops::mov_a_ir(m, 0); break;       // MOV A,@R0
    case 0xE7: Ops::mov_a_ir(m, 1); break;       // MOV A,@R1
    case 0xE8: Ops::mov_a_r(m, 0); break;        // MOV A,R0
    case 0xE9: Ops::mov_a_r(m, 1); break;        // MOV A,R1
    case 0xEA: Ops::mov_a_r(m, 2); break;        // MOV A,R2
    case 0xEB: Ops::mov_a_r(m, 3); break;        // MOV A,R3
    case 0xEC: Ops::mov_a_r(m, 4); break;        // MOV A,R4
    case 0xED: Ops::mov_a_r(m, 5); break;        // MOV A,R5
    case 0xEE: Ops::mov_a_r(m, 6); break;        // MOV A,R6
    case 0xEF: Ops::mov_a_r(m, 7); break;        // MOV A,R7
    case 0xF0: Ops::movx_idptr_a(m); break;      // MOVX @DPTR,A
    case 0xF1: Ops::acall_addr11(m, op); break;  // ACALL addr11
    case 0xF2: Ops::movx_ir_a(m, 0); break;      // MOVX @R0,A
    case 0xF3: Ops::movx_ir_a(m, 1); break;      // MOVX @R1,A
    case 0xF4: Ops::cpl_a(m); break;             // CPL A
    case 0xF5: Ops::mov_mem_a(m); break;         // MOV direct,A
    case 0xF6: Ops::mov_ir_a(m, 0); break;       // MOV @R0,A
    case 0xF7: Ops::mov_ir_a(m, 1); break;       // MOV @R1,A
    case 0xF8: Ops::mov_r_a(m, 0); break;        // MOV R0,A
    case 0xF9: Ops::mov_r_a(m, 1); break;        // MOV R1,A
    case 0xFA: Ops::mov_r_a(m, 2); break;        // MOV R2,A
    case 0xFB: Ops::mov_r_a(m, 3); break;        // MOV R3,A
    case 0xFC: Ops::mov_r_a(m, 4); break;        // MOV R4,A
    case 0xFD: Ops::mov_r_a(m, 5); break;        // MOV R5,A
    case 0xFE: Ops::mov_r_a(m, 6); break;        // MOV R6,A
    case 0xFF: Ops::mov_r_a(m, 7); break;        // MOV R7,A
  }
  // clang-format on
}

// --- the fetch-execute loop, beside the handlers so that they inline into it ---

inline unsigned Mcs51::stepOne() {
  if (checkIrq_) {
    if (irqBlocked_) {
      irqBlocked_ = false;  // one more instruction first; look again after it
    } else if (const int source = pendingInterrupt(); source >= 0) {
      enterInterrupt(source);
      cycles_ += 2;  // the hardware LCALL
      if (cycles_ >= nextEvent_) events();
      return 2;
    } else if (source != kWaitForPoll) {
      checkIrq_ = false;
    }
  }
  const std::uint8_t op = fetch();
  execute(op);
  const unsigned n = kCycles[op];
  cycles_ += n;
  if (cycles_ >= nextEvent_) events();
  return n;
}

unsigned Mcs51::step() { return stepOne(); }

[[gnu::flatten]] std::uint64_t Mcs51::run(std::uint64_t cycles) {
  const std::uint64_t start = cycles_;
  const std::uint64_t end = start + cycles;
  while (cycles_ < end) stepOne();
  return cycles_ - start;
}

}  // namespace sim
