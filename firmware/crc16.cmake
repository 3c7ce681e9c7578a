# CRC-16/CCITT-FALSE (polynomial 0x1021, initial value 0xFFFF, most significant bit first, no
# final XOR), the CRC that the bootstrap programs check over their own image (crc16.inc).
# Bytes are handed over as a string of hex digits, as file(READ ... HEX) gives them.

# crc16_ccitt(<out> <hex> [<initial>]): the CRC of the bytes in <hex>, from <initial> on.
function(crc16_ccitt out hex)
  set(crc 65535)
  if(ARGC GREATER 2)
    set(crc ${ARGV2})
  endif()
  string(LENGTH "${hex}" digits)
  set(at 0)
  while(at LESS digits)
    string(SUBSTRING "${hex}" ${at} 2 byte)
    # A byte at a time: x = high byte XOR the byte, x ^= x >> 4,
    # crc = (crc << 8) ^ (x << 12) ^ (x << 5) ^ x.
    math(EXPR x "((${crc} >> 8) ^ 0x${byte}) & 255")
    math(EXPR x "${x} ^ (${x} >> 4)")
    math(EXPR crc "((${crc} << 8) ^ (${x} << 12) ^ (${x} << 5) ^ ${x}) & 65535")
    math(EXPR at "${at} + 2")
  endwhile()
  set(${out} ${crc} PARENT_SCOPE)
endfunction()

# The CRC before the byte <byte> whose step led to <crc>: each step is invertible, the
# polynomial's lowest bit being set.
function(crc16_back out crc byte)
  foreach(bit RANGE 7)
    math(EXPR crc "((${crc} ^ ((${crc} & 1) * 0x1021)) >> 1) | ((${crc} & 1) << 15)")
  endforeach()
  math(EXPR crc "${crc} ^ (${byte} << 8)")
  set(${out} ${crc} PARENT_SCOPE)
endfunction()

# crc16_fixup(<out> <hex>): the 16-bit value F that, stored high byte first in the third- and
# second-last bytes of the image <hex>, makes the CRC of the whole image 0. The two bytes'
# present contents do not matter.
#   With S the CRC before them and R the CRC that, run on through two zero bytes and the last
#   byte, gives 0: running S on through F's two bytes gives (S ^ F) * x^16 mod P, which equals
#   R * x^16, what R gives through two zero bytes; so F = S ^ R.
function(crc16_fixup out hex)
  string(LENGTH "${hex}" digits)
  math(EXPR head "${digits} - 6")
  math(EXPR last "${digits} - 2")
  string(SUBSTRING "${hex}" 0 ${head} before)
  string(SUBSTRING "${hex}" ${last} 2 last_byte)
  crc16_ccitt(s "${before}")
  crc16_back(r 0 0x${last_byte})
  crc16_back(r ${r} 0)
  crc16_back(r ${r} 0)
  math(EXPR fixup "${s} ^ ${r}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} ${fixup} PARENT_SCOPE)
endfunction()
