# The real program reading a Январь-5 through ecu-sim on a pseudo-terminal, on the real clock:
# wall time against the wire limit and the virtual clock's timeline of the same run, its CPU
# time, its memory.
add_executable(run_tty_bench ${CMAKE_CURRENT_LIST_DIR}/run_tty_bench.cpp)
target_include_directories(run_tty_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e
                                                 ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(run_tty_bench PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(run_tty_bench eeprom)
if(TARGET ecu-sim)
  add_dependencies(run_tty_bench ecu-sim)
endif()
