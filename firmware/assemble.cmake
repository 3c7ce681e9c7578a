# Assembles and links one bootstrap program to run at 0xF400 with the CRC fix-up that its
# self-check needs, writes its image and checks the image's layout (check_layout.cmake).
#   cmake -DSDAS8051=<tool> -DSDLD=<tool> -DMAKEBIN=<tool> -DSOURCE=<name.asm> -DOUT=<dir/name>
#         -DSIZE=<bytes> -DTICK=<timer-0 routine address> -P assemble.cmake
# Writes <dir/name>.rel, .lst, .sym, .ihx, .map, .rst, .mem and <dir/name>.bin.

get_filename_component(source_dir ${SOURCE} DIRECTORY)
set(IMAGE ${OUT}.bin)
file(REMOVE ${IMAGE} ${OUT}.ihx)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    set(why "")
    # The guard before the timer-0 routine stops the assembler with an include error on the
    # line of PAD_TO (layout.inc): say what it means.
    if(err MATCHES "([^\n:]+):([0-9]+): Error: <i>")
      set(error_line ${CMAKE_MATCH_2})
      file(READ ${CMAKE_MATCH_1} text)
      string(REGEX MATCH "^.*\n[ \t]+PAD_TO[ \t]" head "${text}")
      string(REGEX MATCHALL "\n" newlines "${head}")
      list(LENGTH newlines guard_line)
      math(EXPR guard_line "${guard_line} + 1")
      if(error_line EQUAL guard_line)
        set(why "\nThe code has grown into the timer-0 routine at ${TICK}: it must end before it.")
      endif()
    endif()
    message(FATAL_ERROR "${what} failed for ${SOURCE}:\n${out}${err}${why}")
  endif()
endfunction()

run("sdas8051" ${SDAS8051} -plosgff -I${source_dir} ${OUT}.rel ${SOURCE})

# link(<fix-up>): links the image with the CRC fix-up CRC_FIXUP (layout.inc) and writes it.
# -C fails the link when the image outgrows SIZE. Byte k of the image is the byte at 0xF400 + k.
function(link fixup)
  run("sdld" ${SDLD} -nmwuxiM -b CSEG=0xF400 -g CRC_FIXUP=${fixup} -C ${SIZE} ${OUT}.ihx ${OUT}.rel)
  run("makebin" ${MAKEBIN} -s 0x10000 -o 0xF400 -p ${OUT}.ihx ${IMAGE})
endfunction()

# The fix-up depends on every other byte of the image and on nothing else: link once to learn
# those bytes, then again with the fix-up that brings the image's CRC to 0.
include(${CMAKE_CURRENT_LIST_DIR}/crc16.cmake)
link(0)
file(READ ${IMAGE} bytes HEX)
crc16_fixup(fixup "${bytes}")
link(${fixup})
include(${CMAKE_CURRENT_LIST_DIR}/check_layout.cmake)
