// Which stretches of the bytes on the line the C509's bootstrap loader could take for a block it
// accepts, and the filler bytes chosen so that none of them does.
//
// The loader counts the bytes of a block from its first one and has no time-out between them.
// Once a byte has been lost, added or garbled on the line, the host no longer knows where the
// loader's count began: any stretch of what the host sent may be a block to the loader. A
// stretch it would accept is taken here under every reading of the C509-L user's manual
// (chapter 10) that the recovery allows for:
// - 8 bytes opening with 0x00, the bytes XORing to zero: a header. The manual gives a header 8
//   bytes whatever its mode and names modes 0 to 3 only; what a loader does with another mode
//   byte it does not say, so the mode byte is not counted on to refuse it. A loader that reads
//   the block type first and the length from it may take such a header in the middle of a
//   load as well.
// - `blockLength` bytes opening with 0x01 (data) or 0x02 (last block), XORing to zero.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "protocol.h"

namespace c509 {

constexpr std::size_t headerLength = 8;

// The units the host sends, each closed by the XOR of its bytes: the load header for blocks of
// `dataLength` bytes from `address`; the start header; a data block of `count` == `dataLength`
// bytes, or else a last block with its count and 0xFF filler.
std::vector<byte> loadHeader(word address, byte dataLength);
std::vector<byte> startHeader(word address);
std::vector<byte> block(const byte* data, byte count, byte dataLength);

// The load header of a recovery: the plain one but for its two free bytes, which the loader does
// not read in a load: 0xD2 0xE1 where the plain one has 0xFF 0xFF. A noise byte that lies over
// the next byte of the header doubles it (both sides hear the two as one byte twice), and the
// pair cancels in the eight bytes the loader counts, which then take the header's next byte in.
// With their low nibbles 2 and 1 no such stretch, of one doubling or two, passes its sum for any
// address of an image (0xF400 to 0xFEF0): the address's nibbles cannot cancel them. With the two
// 0xFF two doublings did (`00 00 42 42 C0 C0 FF FF`, a header with blocks of 255 bytes).
std::vector<byte> recoveryHeader(word address, byte dataLength);

// The empty last block of a recovery: its filler bytes are taken in turn from the eight
// rotations of 0xFC, so that no single fault on the line makes of it, or of it and what follows,
// a header the loader accepts. The recovery sends it while the loader may already wait for a
// header: it then refuses the 0x02 at once and each filler byte in turn, its answers falling
// between the bytes, and a stretch opens only at a byte 0x00 it hears. None of the fillers is
// 0x00 or a mode the loader knows (0 to 3), no single flip makes one of them 0x00, and no six of
// them in a row XOR to zero: a stretch that a fault opens with one 0x00 finds a mode above 3 and
// is refused; one that it opens with two (a 0x02 heard as 0x00, a noise byte over the count)
// never passes its sum. Filled with 0xFF, a 0x02 heard as 0x00 made `00 00 FF FF FF FF FF FF`, a
// header with a block length of 255. (The load header sent again needs no such choice: its bytes
// go out back to back, so a fault changes one of them, takes one away or adds one after the
// last, and the loader refuses all of those; the fillers that follow a header in doubt are
// chosen to stand for none of its bytes.)
std::vector<byte> recoveryEnd(byte dataLength);

// Whether the loader could take `block` for a header or a block of `blockLength` bytes and
// accept it.
bool mayAccept(std::span<const byte> block, std::size_t blockLength);

// Whether a block that the loader could accept ends within `next` and begins within `before`
// (the bytes sent just before it, oldest first): what a loader whose count began somewhere in
// `before` would make of `next`.
bool joinsIntoBlock(std::span<const byte> before, std::span<const byte> next,
                    std::size_t blockLength);

// The filler to send after `before` while the loader is filled up until it answers: a byte that
// opens no block (never 0x00, 0x01 or 0x02), that ends no block the loader could accept, that
// does not stand for any byte of `unit` (the header or block in doubt, of which a byte may have
// been lost on its way), and after which none of `next` (what may be sent once the loader has
// answered) joins into such a block. Empty only if no byte meets all of it, which the number
// of conditions rules out (each bars at most one value, and there are far fewer of them than
// the 253 candidates).
std::optional<byte> filler(std::span<const byte> before, std::span<const byte> unit,
                           std::span<const std::span<const byte>> next, std::size_t blockLength);
// The same against two stories of what went before and of the unit: as the bytes were sent, and
// as their echoes showed them (a byte garbled as it came back, one whose echo never came left
// out), which on a line that garbles both ways alike is what the loader heard. (A load header
// that lost a byte and had another garbled, both seen in its echoes, was completed by the filler
// chosen against the bytes sent alone into a header with blocks of 216 bytes.)
std::optional<byte> filler(std::span<const byte> before, std::span<const byte> beforeHeard,
                           std::span<const byte> unit, std::span<const byte> unitHeard,
                           std::span<const std::span<const byte>> next, std::size_t blockLength);

}  // namespace c509
