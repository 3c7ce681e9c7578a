# The virtual ECU on its K-line against the bare MCS-51 core on the same 8051 program.
add_executable(ecu_bench ${CMAKE_CURRENT_LIST_DIR}/ecu_bench.cpp)
target_include_directories(ecu_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(ecu_bench PRIVATE sim)
