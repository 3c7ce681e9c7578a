# The recovery under faults: every single fault after every block's answer lost, and a seeded
# sample of pairs of faults, on the virtual ECU (the fork harness of the recovery fault tests).
add_executable(recovery_faults ${CMAKE_CURRENT_LIST_DIR}/recovery_faults.cpp)
target_include_directories(recovery_faults PRIVATE ${CMAKE_SOURCE_DIR}/tests/eeprom
                                                   ${CMAKE_SOURCE_DIR}/tests/loader
                                                   ${CMAKE_SOURCE_DIR}/tests/intr)
target_link_libraries(recovery_faults PRIVATE eeprom_app sim test_support)
