# The hex loader against GNU objcopy on the same 16 MiB Intel HEX file, both as processes:
# loadhex_run is LoadHEX in a program of its own.
add_executable(loadhex_run ${CMAKE_CURRENT_LIST_DIR}/loadhex_run.cpp)
target_link_libraries(loadhex_run PRIVATE loader platform project_version)
add_executable(loadhex_bench ${CMAKE_CURRENT_LIST_DIR}/loadhex_bench.cpp)
target_link_libraries(loadhex_bench PRIVATE loader platform)
add_dependencies(loadhex_bench loadhex_run)
