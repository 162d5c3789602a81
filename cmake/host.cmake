# Host: the library code linked with the simulator in place of kernel32.

file(GLOB ORVELO_SCENARIO_TESTS CONFIGURE_DEPENDS tests/scenarios/*_test.cpp)
file(GLOB ORVELO_HOST_TESTS CONFIGURE_DEPENDS tests/host/*_test.cpp)
# The simulated-board DLL's settings are portable and checked here as well.
add_executable(orvelo_host_tests ${ORVELO_SCENARIO_TESTS} ${ORVELO_HOST_TESTS}
                                 tests/host/host_loader.cpp)
target_include_directories(orvelo_host_tests PRIVATE tests/scenarios src)
orvelo_test_program(orvelo_host_tests)
target_link_libraries(orvelo_host_tests PRIVATE orvelo_sim orvelo_sim_settings orvelo_api_table
                                               GTest::gmock_main)
add_test(NAME host_tests COMMAND orvelo_host_tests)
# The repository holds sources, not installed or built files.
add_test(NAME tracked_files
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/harness/tracked_files_check.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(tracked_files PROPERTIES SKIP_RETURN_CODE 77)
