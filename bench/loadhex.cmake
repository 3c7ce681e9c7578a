# The hex loader against GNU objcopy on the same 1 MiB Intel HEX file.
add_executable(loadhex_bench ${CMAKE_CURRENT_LIST_DIR}/loadhex_bench.cpp)
target_link_libraries(loadhex_bench PRIVATE eeprom_app loader)
