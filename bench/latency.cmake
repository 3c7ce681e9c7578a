# The whole run through an adapter's receive latency on the virtual clock: the table of read
# and write times from 0 to 50 ms of latency, against the time without it.
add_executable(latency_bench ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp)
target_include_directories(latency_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e
                                                 ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(latency_bench PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(latency_bench eeprom)
