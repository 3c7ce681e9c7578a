# The MCS-51 core against s51 (uCsim) on the same 8051 program.
add_executable(mcs51_bench ${CMAKE_CURRENT_LIST_DIR}/mcs51_bench.cpp)
target_link_libraries(mcs51_bench PRIVATE sim)
