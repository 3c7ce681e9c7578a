# Speed of the virtual clock through a receive wait that times out.
add_executable(platform_virtual_bench ${CMAKE_CURRENT_LIST_DIR}/platform_virtual_bench.cpp)
target_link_libraries(platform_virtual_bench PRIVATE platform)
