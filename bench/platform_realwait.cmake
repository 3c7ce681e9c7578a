# CPU cost of a receive wait on the real clock, against a pseudo-terminal.
add_executable(platform_realwait_bench ${CMAKE_CURRENT_LIST_DIR}/platform_realwait_bench.cpp)
target_link_libraries(platform_realwait_bench PRIVATE platform)
