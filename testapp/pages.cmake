# The Read Encoder, Cycle Amps and Test Forces pages' judgements, the Friction, Capstan and
# Encoder tests' state machines, the matrix library, the calibration readings and the device
# snapshot the servo callback publishes: plain classes the window and the tests share.
add_library(testapp_pages STATIC
  src/encoder_test.cpp src/friction_test.cpp src/capstan_test.cpp src/read_encoder_page.cpp
  src/cycle_amps_page.cpp src/test_forces_page.cpp src/device_snapshot.cpp src/calibration_details.cpp)
target_include_directories(testapp_pages PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(testapp_pages PUBLIC TandrelIoLib42 devaccess tandrel_platform Threads::Threads)
