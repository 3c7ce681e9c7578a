# The real program reading a Январь-5 on the virtual clock: wall time against machine time, and
# its peak resident memory.
add_executable(run_virtual_bench ${CMAKE_CURRENT_LIST_DIR}/run_virtual_bench.cpp)
target_include_directories(run_virtual_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e
                                                     ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(run_virtual_bench PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(run_virtual_bench eeprom)
