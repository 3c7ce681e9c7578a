# The libFuzzer target of the hex loader, added to the project's own build by fuzz/run.sh (see
# project_include.cmake), so that the loader and the platform are compiled exactly as the
# program compiles them, with coverage instrumentation and the sanitizers on.
add_executable(loadhex_fuzz ${CMAKE_CURRENT_LIST_DIR}/loadhex_fuzz.cpp)
target_link_libraries(loadhex_fuzz PRIVATE loader)
target_link_options(loadhex_fuzz PRIVATE -fsanitize=fuzzer)
set_target_properties(loadhex_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
