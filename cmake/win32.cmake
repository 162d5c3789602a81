# Windows: ORVELO.dll and the test programs that load it under Wine.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

add_library(ORVELO SHARED $<TARGET_OBJECTS:orvelo_library> include/orvelo.def)
set_target_properties(ORVELO PROPERTIES PREFIX "" OUTPUT_NAME ORVELO)
target_include_directories(ORVELO PUBLIC include)
# The image base the user guide gives for reading crash addresses.
target_link_options(ORVELO PRIVATE -static-libgcc -static-libstdc++ -Wl,--image-base,0x6a740000)


file(GLOB ORVELO_SCENARIO_TESTS CONFIGURE_DEPENDS tests/scenarios/*_test.cpp)
file(GLOB ORVELO_WINE_TESTS CONFIGURE_DEPENDS tests/wine/*_test.cpp)
add_executable(orvelo_wine_tests ${ORVELO_SCENARIO_TESTS} ${ORVELO_WINE_TESTS}
                                 tests/wine/dll_loader.cpp tests/harness/crash_exit.cpp)
target_include_directories(orvelo_wine_tests PRIVATE tests/scenarios)
orvelo_test_program(orvelo_wine_tests)
target_link_libraries(orvelo_wine_tests PRIVATE orvelo_sim_win orvelo_api_table gmock_main)
target_link_options(orvelo_wine_tests PRIVATE -static)
add_dependencies(orvelo_wine_tests ORVELO)
orvelo_wine_test(wine_tests COMMAND ${ORVELO_WINE_GTEST} $<TARGET_FILE:orvelo_wine_tests>
    PROCESSORS 2 COST 20)

# The harness itself: a program that crashes or stops early on purpose must
# be reported as failed.
add_executable(orvelo_deliberate_crash tests/harness/deliberate_crash.cpp
                                       tests/harness/crash_exit.cpp)
target_link_libraries(orvelo_deliberate_crash PRIVATE gtest)
target_link_options(orvelo_deliberate_crash PRIVATE -static)
orvelo_wine_test(harness_reports_crashes
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/harness/harness_check.sh
            ${CMAKE_SOURCE_DIR}/cmake/wine-gtest ${CMAKE_SOURCE_DIR}/cmake/wine-run
            ${ORVELO_WINEPREFIX} $<TARGET_FILE:orvelo_deliberate_crash>)
# The Wine tests' own prefixes (cmake/wine_tests.cmake): side by side, each
# alone, nothing left after them, the template kept whole.
add_test(NAME wine_prefixes
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/harness/wine_prefix_check.sh ${CMAKE_SOURCE_DIR}/cmake
                 ${ORVELO_WINE_TEMPLATE} ${CMAKE_BINARY_DIR}/wine-prefix-check)
set_tests_properties(wine_prefixes PROPERTIES TIMEOUT 300 COST 50)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
