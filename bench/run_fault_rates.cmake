# The fault-rate report: seeded runs of the real program under K-line faults at three byte
# error rates, as the table in bench/fault_rates.md.
add_executable(run_fault_rates ${CMAKE_CURRENT_LIST_DIR}/run_fault_rates.cpp)
target_include_directories(run_fault_rates PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
target_compile_definitions(run_fault_rates PRIVATE EEPROM_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(run_fault_rates eeprom)
