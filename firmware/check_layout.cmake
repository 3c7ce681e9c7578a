# Checks an assembled bootstrap image against the layout that the C509's bootstrap loader and
# the operator program rely on; on any difference it deletes the image and fails the build.
# Included by assemble.cmake, or on its own:
#   cmake -DIMAGE=<file.bin> -DSIZE=<bytes> -DTICK=<timer-0 routine address> -P check_layout.cmake
# Byte k of the image lies at 0xF400 + k.
#   0          0x00                      no operation
#   1..2       0xC2 0x8D                 clear the timer-0 overflow flag
#   3..5       0x02 TICK(high) TICK(low) long jump to the timer-0 routine
#   6..31      0xFF                      unused rest of the two interrupt entries
#   32..33     0xC2 0xAF                 the entry at 0xF420: disable all interrupts
#   last-2, -1 CRC fix-up                makes the CRC-16/CCITT-FALSE of the whole image 0
#   last       0x32                      RETI, the end of the timer-0 routine
# The timer-0 routine's entry is TICK; the space from there to the image's end holds the routine,
# flash_command and the fix-up.

function(fail why)
  file(REMOVE ${IMAGE})
  message(FATAL_ERROR "Bootstrap image ${IMAGE}: ${why}")
endfunction()

function(expect offset expected what)
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${bytes}" ${at} 2 got)
  math(EXPR want "${expected}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR have "0x${got}" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT have EQUAL want)
    math(EXPR address "0xF400 + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
    fail("byte ${offset} (${address}) is ${have}, expected ${want} (${what})")
  endif()
endfunction()

if(NOT EXISTS ${IMAGE})
  message(FATAL_ERROR "Bootstrap image ${IMAGE} was not produced")
endif()
file(READ ${IMAGE} bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR length "${digits} / 2")
if(NOT length EQUAL SIZE)
  fail("${length} bytes, expected exactly ${SIZE}")
endif()

math(EXPR tick_high "(${TICK} >> 8) & 0xFF")
math(EXPR tick_low "${TICK} & 0xFF")
math(EXPR tick_offset "${TICK} - 0xF400")
math(EXPR last "${SIZE} - 1")
if(tick_offset LESS 34 OR tick_offset GREATER last)
  fail("the timer-0 routine's address ${TICK} lies outside the program")
endif()

expect(0 0x00 "no operation")
expect(1 0xC2 "CLR bit: clear the timer-0 overflow flag")
expect(2 0x8D "bit TF0")
expect(3 0x02 "LJMP to the timer-0 routine")
expect(4 ${tick_high} "timer-0 routine address, high byte")
expect(5 ${tick_low} "timer-0 routine address, low byte")
foreach(offset RANGE 6 31)
  expect(${offset} 0xFF "unused interrupt entry space")
endforeach()
expect(32 0xC2 "entry at 0xF420: CLR bit")
expect(33 0xAF "bit EA: disable all interrupts")
expect(${last} 0x32 "RETI ending the timer-0 routine")

# What the program's self-check computes at its entry.
include(${CMAKE_CURRENT_LIST_DIR}/crc16.cmake)
crc16_ccitt(crc "${bytes}")
if(NOT crc EQUAL 0)
  math(EXPR crc "${crc}" OUTPUT_FORMAT HEXADECIMAL)
  fail("the CRC of the whole image is ${crc}, not 0: its self-check would keep it silent")
endif()

# The linker's map names where the code ends before the timer-0 routine and within its space.
math(EXPR room "${tick_offset} - 32")
math(EXPR tail_room "${SIZE} - 3 - ${tick_offset}")
string(REGEX REPLACE "\\.bin$" ".map" map "${IMAGE}")
set(used "")
if(EXISTS ${map})
  file(STRINGS ${map} lines REGEX "[0-9A-Fa-f]+ +(code_end|tail_end) ")
  foreach(line ${lines})
    if(line MATCHES "([0-9A-Fa-f]+) +code_end")
      math(EXPR free "0xF400 + ${tick_offset} - 0x${CMAKE_MATCH_1}")
      string(APPEND used ", ${free} of them free")
    elseif(line MATCHES "([0-9A-Fa-f]+) +tail_end")
      math(EXPR tail_free "0xF400 + ${SIZE} - 3 - 0x${CMAKE_MATCH_1}")
      set(tail_used "; ${tail_room} in the timer-0 routine's space, ${tail_free} of them free")
    endif()
  endforeach()
  string(APPEND used "${tail_used}")
endif()
message(STATUS "Bootstrap image ${IMAGE}: layout and CRC correct, ${SIZE} bytes; "
               "${room} bytes from 0xF420 to the timer-0 routine${used}")
