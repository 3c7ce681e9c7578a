# The fault-rate report: seeded runs of the real program under K-line faults at four byte error
# rates, as the table in bench/fault_rates.md, and the same downloads on the virtual ECU within
# the report.
add_executable(run_fault_rates ${CMAKE_CURRENT_LIST_DIR}/run_fault_rates.cpp)
target_include_directories(run_fault_rates PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e
                                                   ${CMAKE_SOURCE_DIR}/tests/eeprom
                                                   ${CMAKE_SOURCE_DIR}/tests/loader
                                                   ${CMAKE_SOURCE_DIR}/tests/intr)
target_link_libraries(run_fault_rates PRIVATE eeprom_app sim test_support)
target_compile_definitions(run_fault_rates PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(run_fault_rates eeprom)
