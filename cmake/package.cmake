# What a user of ORVELO.dll gets: version resources, the simulated-board DLL,
# import libraries for both kinds of toolchain, the example, the zip, and the
# tests that walk that path as a user would.

# Version resources: one template, a description for each file. A program
# names itself as the optional FILE; without it the file is ORVELO.dll. A
# 32-bit library says which boards it reaches in its value "Boards", set
# from ORVELO_BOARDS in the caller's scope.
function(orvelo_version_resource output description comments)
    set(ORVELO_FILE_DESCRIPTION "${description}")
    set(ORVELO_FILE_COMMENTS "${comments}")
    if(ARGC GREATER 3)
        set(ORVELO_ORIGINAL_FILENAME "${ARGV3}")
        get_filename_component(ORVELO_INTERNAL_NAME "${ARGV3}" NAME_WE)
        set(ORVELO_FILE_TYPE VFT_APP)
    endif()
    configure_file(${CMAKE_SOURCE_DIR}/packaging/version.rc.in ${output} @ONLY)
endfunction()
set(ORVELO_BOARDS real)
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo.rc
    "ORVELO USB data-acquisition boards" "Drives the boards through the WinDriver kernel driver.")
set(ORVELO_BOARDS simulated)
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo_sim.rc
    "ORVELO simulated boards (no hardware)"
    "Simulated boards for development; set up by ORVELO_SIM_BOARDS, _FAULTS, _TRACE and _PACE.")
unset(ORVELO_BOARDS)
target_sources(ORVELO PRIVATE ${CMAKE_BINARY_DIR}/resources/orvelo.rc)
# The tool (tools/) and the 64-bit bridge's host (bridge/) add their own.
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo_tool.rc
    "ORVELO command-line tool"
    "Lists, reads and records the boards through the ORVELO.dll beside it: real or simulated boards, as that DLL says."
    orvelo.exe)
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo_host32.rc
    "ORVELO helper process of the 64-bit bridge"
    "Started by the 64-bit ORVELO.dll beside it; makes its calls in ORVELO32.dll. Needs Windows 8 or later."
    orvelo_host32.exe)


# ORVELO.lib for MSVC-style linkers, from a decorated export list generated
# out of include/orvelo.def, so that names and ordinals have one source.
orvelo_find_llvm_program(ORVELO_LLVM_DLLTOOL llvm-dlltool)
include(export_list)
orvelo_decorated_export_list(ORVELO_MSVC_DEF)
set(ORVELO_MSVC_LIB ${CMAKE_BINARY_DIR}/lib/ORVELO.lib)
add_custom_command(OUTPUT ${ORVELO_MSVC_LIB}
    COMMAND ${ORVELO_LLVM_DLLTOOL} -m i386 -k -d ${ORVELO_MSVC_DEF} -D ORVELO.dll
            -l ${ORVELO_MSVC_LIB}
    DEPENDS ${ORVELO_MSVC_DEF} VERBATIM)
add_custom_target(orvelo_msvc_import_library ALL DEPENDS ${ORVELO_MSVC_LIB})

# libORVELO.dll.a from the same list (sim/ does the same for its DLL).
orvelo_replace_import_library(ORVELO)

# The Wine suite's raw caller, for calls as other compilers make them.
target_sources(orvelo_wine_tests PRIVATE tests/wine/raw_call.cpp)
target_include_directories(orvelo_wine_tests PRIVATE tests/wine)

# The simulated-board DLL as its users meet it, from a test program beside it.
add_executable(orvelo_simdll_tests tests/simdll/simulated_dll_test.cpp
    tests/simdll/simulated_faults_test.cpp tests/wine/raw_call.cpp tests/harness/crash_exit.cpp)
target_include_directories(orvelo_simdll_tests PRIVATE tests/wine include)
target_compile_definitions(orvelo_simdll_tests PRIVATE
    ORVELO_GOLDEN_TRACE="Z:${CMAKE_SOURCE_DIR}/tests/simdll/golden_trace.txt")
target_link_libraries(orvelo_simdll_tests PRIVATE orvelo_api_table gtest_main version)
target_link_options(orvelo_simdll_tests PRIVATE -static)
orvelo_test_program(orvelo_simdll_tests)
set_target_properties(orvelo_simdll_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVELO_SIM_DIR})
add_dependencies(orvelo_simdll_tests ORVELO_simulated ORVELO)
orvelo_wine_test(simulated_dll_tests COMMAND ${ORVELO_WINE_GTEST} $<TARGET_FILE:orvelo_simdll_tests>)

# Export and import tables against the checked-in lists.
foreach(kind real simulated)
    if(kind STREQUAL real)
        set(dll $<TARGET_FILE:ORVELO>)
        set(driver_calls imported)
    else()
        set(dll $<TARGET_FILE:ORVELO_simulated>)
        set(driver_calls bound)
    endif()
    add_test(NAME pe_tables_${kind}
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/check_pe_tables.sh ${CMAKE_OBJDUMP}
                     ${dll} ${CMAKE_SOURCE_DIR}/tests/wine/expected_exports.txt
                     ${CMAKE_SOURCE_DIR}/tests/wine/expected_imports.txt ${driver_calls})
endforeach()

# The public header compiles cleanly as strict C89, C++98 and C++17.
add_library(orvelo_header_c89 OBJECT tests/header/header_check.c)
set_target_properties(orvelo_header_c89 PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
target_compile_options(orvelo_header_c89 PRIVATE -pedantic -Wstrict-prototypes)
target_include_directories(orvelo_header_c89 PRIVATE include)
foreach(standard 98 17)
    add_library(orvelo_header_cxx${standard} OBJECT tests/header/header_check.cpp)
    set_target_properties(orvelo_header_cxx${standard} PROPERTIES
        CXX_STANDARD ${standard} CXX_EXTENSIONS OFF)
    target_compile_options(orvelo_header_cxx${standard} PRIVATE -pedantic)
    target_include_directories(orvelo_header_cxx${standard} PRIVATE include)
endforeach()

# The example, built as a user builds it: C89 against the import library. A
# copy beside the simulated-board DLL runs without a board.
add_executable(acquire examples/acquire.c)
set_target_properties(acquire PROPERTIES C_STANDARD 90 C_EXTENSIONS OFF)
target_compile_options(acquire PRIVATE -pedantic)
target_link_libraries(acquire PRIVATE ORVELO)
add_dependencies(acquire ORVELO_simulated)
add_custom_command(TARGET acquire POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:acquire> ${ORVELO_SIM_DIR}/acquire.exe)
# The first command's run (CMakePresets.json): orvelo list, a short recording
# and the example, in a build step rather than a test, so that their output
# comes plain and last.
set(example_prefix ${CMAKE_BINARY_DIR}/wine-tests/example-run)
add_custom_target(orvelo_example_run
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-test ${ORVELO_WINE_TEMPLATE} ${example_prefix}
            bash ${CMAKE_SOURCE_DIR}/cmake/example-run ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                 ${example_prefix}
    COMMENT "The example and the tool against the simulated boards"
    USES_TERMINAL VERBATIM)
add_dependencies(orvelo_example_run orvelo_release acquire orvelo_wine_template)
# Both runs must end as the example ends, not just exit with the right code.
set(ORVELO_EXPECT_RUN bash ${CMAKE_SOURCE_DIR}/tests/harness/expect_run.sh)
orvelo_wine_test(example
    COMMAND ${ORVELO_EXPECT_RUN} 0 "^Board 0 is closed\\.$" ${ORVELO_WINE_RUN} ${ORVELO_SIM_DIR}/acquire.exe)
# The same with a fault and the trace set in its environment, as a user sets them.
orvelo_wine_test(example_with_a_refusing_board COMMAND ${ORVELO_WINE_RUN} ${ORVELO_SIM_DIR}/acquire.exe)
set_tests_properties(example_with_a_refusing_board PROPERTIES
    ENVIRONMENT "ORVELO_SIM_FAULTS=0:refuse=start;ORVELO_SIM_TRACE=-"
    PASS_REGULAR_EXPRESSION "board 0 Cmd_Start_Adc 30 03 e8 00 00 00 00 00 00 -> 00 00 fault refuse=start")
# Beside the real DLL there is no driver under Wine: it must say so.
orvelo_wine_test(example_without_driver
    COMMAND ${ORVELO_EXPECT_RUN} 1 "^Opening board 0: the WinDriver kernel driver is not available "
            ${ORVELO_WINE_RUN} $<TARGET_FILE:acquire>)

# A client of the other common Windows compiler: clang for its target, linked
# by lld-link against ORVELO.lib, run beside the simulated-board DLL.
orvelo_find_llvm_program(ORVELO_CLANG clang)
orvelo_find_llvm_program(ORVELO_LLD_LINK lld-link)
orvelo_wine_test(msvc_client
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/msvc_client_test.sh
            ${CMAKE_BINARY_DIR}/msvc-client i686 ${ORVELO_CLANG} ${ORVELO_LLD_LINK}
            ${CMAKE_OBJDUMP} ${CMAKE_SOURCE_DIR} ${ORVELO_MSVC_LIB}
            $<TARGET_FILE:ORVELO_simulated> ${ORVELO_WINE_RUN})

# What the zip holds. Only this component: the test framework's own install
# rules stay out.
set(ORVELO_COMPONENT orvelo)
install(TARGETS ORVELO RUNTIME DESTINATION bin COMPONENT ${ORVELO_COMPONENT}
                       ARCHIVE DESTINATION lib COMPONENT ${ORVELO_COMPONENT})
install(FILES $<TARGET_FILE:ORVELO_simulated> DESTINATION sim COMPONENT ${ORVELO_COMPONENT})
install(FILES include/orvelo.h DESTINATION include COMPONENT ${ORVELO_COMPONENT})
install(FILES ${ORVELO_MSVC_LIB} DESTINATION lib COMPONENT ${ORVELO_COMPONENT})
# The decorated export list: the form from which dlltool and llvm-dlltool make
# an import library that links the header's declarations.
install(FILES ${ORVELO_MSVC_DEF} DESTINATION lib RENAME ORVELO.def COMPONENT ${ORVELO_COMPONENT})
install(FILES examples/acquire.c DESTINATION examples COMPONENT ${ORVELO_COMPONENT})
install(FILES docs/user-guide.md CHANGELOG.md LICENSE THIRD-PARTY-NOTICES DESTINATION .
        COMPONENT ${ORVELO_COMPONENT})
# The guide's picture of the panel.
install(FILES docs/images/panel.png DESTINATION images COMPONENT ${ORVELO_COMPONENT})

# The zip and its debug zip go to build/win32/package/, wherever cpack runs,
# and CPack's staging folder with them. Before the zip is written every
# staged .dll and .exe is stripped; then both zips are written anew with
# sorted entries and one time, so that two builds give the same bytes.
# What the zip needs built, for a tree that builds nothing else (the second
# build of the reproducibility check): every target whose files a component
# installs into the zip joins it.
add_custom_target(orvelo_release)
add_dependencies(orvelo_release ORVELO ORVELO_simulated orvelo_msvc_import_library)
include(${CMAKE_CURRENT_LIST_DIR}/bridge_package.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvelo-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${ORVELO_COMPONENT};/")
find_program(ORVELO_OBJCOPY_PE32 NAMES i686-w64-mingw32-objcopy REQUIRED)
find_program(ORVELO_OBJCOPY_PE32PLUS NAMES x86_64-w64-mingw32-objcopy)
set(CPACK_ORVELO_OBJCOPY_PE32 ${ORVELO_OBJCOPY_PE32})
set(CPACK_ORVELO_OBJCOPY_PE32PLUS ${ORVELO_OBJCOPY_PE32PLUS})
find_program(ORVELO_ZIP NAMES zip REQUIRED)
set(CPACK_ORVELO_ZIP ${ORVELO_ZIP})
set(CPACK_ORVELO_CMAKE ${CMAKE_COMMAND})
set(CPACK_ORVELO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_ORVELO_PYTHON ${Python3_EXECUTABLE})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_strip.cmake
                            ${CMAKE_SOURCE_DIR}/cmake/release_wheels.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_zip.cmake)
include(CPack)

find_program(ORVELO_ADDR2LINE NAMES i686-w64-mingw32-addr2line REQUIRED)
orvelo_wine_test(package
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_CPACK_COMMAND}
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package-test ${PROJECT_VERSION}
            ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER} ${CMAKE_DLLTOOL} ${ORVELO_LLVM_DLLTOOL}
            ${CMAKE_OBJDUMP} ${ORVELO_ADDR2LINE} ${ORVELO_WINE_RUN}
    COST 30)
set_tests_properties(package PROPERTIES ENVIRONMENT ORVELO_PYTHON=${Python3_EXECUTABLE})

# Every command of the user guide, run as written from the folder it names, in
# the unpacked zip.
orvelo_wine_test(user_guide_commands
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/guide_commands.py ${CMAKE_CPACK_COMMAND}
            ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/guide-test ${PROJECT_VERSION} ${ORVELO_WINE_RUN}
    COST 30)

# The notice of the third-party code in the binaries quotes this machine's
# Debian copyright files exactly.
add_test(NAME third_party_notices
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/package/notices_test.py ${CMAKE_SOURCE_DIR})

# No Windows test program may hang the run.
orvelo_test_timeouts(900)
