# The I2C margins report: the bootstrap programs' bus phases against the 24C04's
# standard-mode limits, one row per bus, as the table in the README.
add_executable(i2c_margins ${CMAKE_CURRENT_LIST_DIR}/i2c_margins.cpp)
target_include_directories(i2c_margins PRIVATE ${CMAKE_SOURCE_DIR}/tests/sim
                                                ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(i2c_margins PRIVATE sim firmware_images)
