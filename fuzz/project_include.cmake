# Included by project() when fuzz/run.sh configures the build: everything is compiled with
# libFuzzer's coverage instrumentation, and the fuzz target is added once the project's own
# rooms have defined the libraries it links.
add_compile_options(-fsanitize=fuzzer-no-link)
set(EEPROM_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER CALL include ${EEPROM_FUZZ_DIR}/targets.cmake)
