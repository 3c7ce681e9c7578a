# Reads under seeded K-line faults in the shell phase: no read may save wrong data; the
# figures go into bench/fault_rates.md.
add_executable(read_check_rates ${CMAKE_CURRENT_LIST_DIR}/read_check_rates.cpp)
target_include_directories(read_check_rates PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e
                                                    ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(read_check_rates PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(read_check_rates eeprom)
