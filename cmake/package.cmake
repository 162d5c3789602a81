# What a user of ORVELO.dll gets: version resources, the simulated-board DLL,
# import libraries for both kinds of toolchain, the example, the zip, and the
# tests that walk that path as a user would.
set(ORVELO_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
set(ORVELO_SIM_DIR ${CMAKE_BINARY_DIR}/sim)

# Version resources: one template, two descriptions.
function(orvelo_version_resource output description comments)
    set(ORVELO_FILE_DESCRIPTION "${description}")
    set(ORVELO_FILE_COMMENTS "${comments}")
    configure_file(${CMAKE_SOURCE_DIR}/packaging/version.rc.in ${output} @ONLY)
endfunction()
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo.rc
    "ORVELO USB data-acquisition boards" "Drives the boards through the WinDriver kernel driver.")
orvelo_version_resource(${CMAKE_BINARY_DIR}/resources/orvelo_sim.rc
    "ORVELO simulated boards (no hardware)"
    "Simulated boards for development; set up by ORVELO_SIM_BOARDS, _FAULTS, _TRACE and _PACE.")
target_sources(ORVELO PRIVATE ${CMAKE_BINARY_DIR}/resources/orvelo.rc)

# The simulated-board DLL: the same library objects, with the simulator bound
# in place of kernel32's three driver calls (tests/sim/dll_binding.cpp), and
# the user's faults, trace and pacing between them (tests/sim/sim_wire.cpp). It
# carries no kernel32 patch, and links everything but system DLLs statically.
add_library(orvelo_sim_dll_objects OBJECT
    tests/sim/simulator.cpp tests/sim/windows_hooks.cpp tests/sim/dll_binding.cpp
    tests/sim/sim_settings.cpp tests/sim/sim_trace.cpp tests/sim/sim_pacing.cpp
    tests/sim/sim_wire.cpp)
target_include_directories(orvelo_sim_dll_objects PRIVATE tests/sim include)
add_library(ORVELO_simulated SHARED
    $<TARGET_OBJECTS:orvelo_library> $<TARGET_OBJECTS:orvelo_sim_dll_objects>
    include/orvelo.def ${CMAKE_BINARY_DIR}/resources/orvelo_sim.rc)
set_target_properties(ORVELO_simulated PROPERTIES
    PREFIX "" OUTPUT_NAME ORVELO
    RUNTIME_OUTPUT_DIRECTORY ${ORVELO_SIM_DIR} ARCHIVE_OUTPUT_DIRECTORY ${ORVELO_SIM_DIR})
target_link_options(ORVELO_simulated PRIVATE -static)

# ORVELO.lib for MSVC-style linkers, from a decorated export list generated
# out of include/orvelo.def, so that names and ordinals have one source.
find_program(ORVELO_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool
             PATHS /usr/lib/llvm-14/bin REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/include/orvelo.def)
file(STRINGS ${CMAKE_SOURCE_DIR}/include/orvelo.def ORVELO_DEF_LINES)
set(ORVELO_DECORATED_DEF "LIBRARY ORVELO.dll\nEXPORTS\n")
foreach(line IN LISTS ORVELO_DEF_LINES)
    if(line MATCHES "^[ \t]*([A-Za-z_]+)[ \t]*=[ \t]*([A-Za-z_]+)(@[0-9]+)[ \t]+(@[0-9]+)[ \t]*$")
        if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
            message(FATAL_ERROR "orvelo.def: ${CMAKE_MATCH_1} is exported as ${CMAKE_MATCH_2}")
        endif()
        string(APPEND ORVELO_DECORATED_DEF
               "    ${CMAKE_MATCH_2}${CMAKE_MATCH_3} ${CMAKE_MATCH_4}\n")
    elseif(NOT line MATCHES "^(LIBRARY|EXPORTS)|^[ \t]*(;.*)?$")
        message(FATAL_ERROR "orvelo.def: cannot read the line '${line}'")
    endif()
endforeach()
set(ORVELO_MSVC_DEF ${CMAKE_BINARY_DIR}/lib/ORVELO-decorated.def)
file(CONFIGURE OUTPUT ${ORVELO_MSVC_DEF} CONTENT "${ORVELO_DECORATED_DEF}" @ONLY)
set(ORVELO_MSVC_LIB ${CMAKE_BINARY_DIR}/lib/ORVELO.lib)
add_custom_command(OUTPUT ${ORVELO_MSVC_LIB}
    COMMAND ${ORVELO_LLVM_DLLTOOL} -m i386 -k -d ${ORVELO_MSVC_DEF} -D ORVELO.dll
            -l ${ORVELO_MSVC_LIB}
    DEPENDS ${ORVELO_MSVC_DEF} VERBATIM)
add_custom_target(orvelo_msvc_import_library ALL DEPENDS ${ORVELO_MSVC_LIB})

# libORVELO.dll.a from the same list. The one the linker writes names the
# undecorated symbols, which no caller of the header's __stdcall declarations
# references, so it is replaced right after each link. A fixed temporary prefix
# and relative paths keep the process ID and the build folder out of it.
foreach(dll ORVELO ORVELO_simulated)
    add_custom_command(TARGET ${dll} POST_BUILD
        COMMAND ${CMAKE_DLLTOOL} -m i386 -k -t orvelo
                -d $<PATH:RELATIVE_PATH,${ORVELO_MSVC_DEF},${CMAKE_BINARY_DIR}> -D ORVELO.dll
                -l $<PATH:RELATIVE_PATH,$<TARGET_LINKER_FILE:${dll}>,${CMAKE_BINARY_DIR}>
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
endforeach()

# The Wine suite's raw caller, for calls as other compilers make them.
target_sources(orvelo_wine_tests PRIVATE tests/wine/raw_call.cpp)
target_include_directories(orvelo_wine_tests PRIVATE tests/wine)

# The simulated-board DLL as its users meet it, from a test program beside it.
add_executable(orvelo_simdll_tests tests/simdll/simulated_dll_test.cpp
    tests/simdll/simulated_faults_test.cpp tests/wine/raw_call.cpp tests/harness/crash_exit.cpp)
target_include_directories(orvelo_simdll_tests PRIVATE tests/wine include)
target_compile_definitions(orvelo_simdll_tests PRIVATE
    ORVELO_GOLDEN_TRACE="Z:${CMAKE_SOURCE_DIR}/tests/simdll/golden_trace.txt")
target_link_libraries(orvelo_simdll_tests PRIVATE gtest_main version)
target_link_options(orvelo_simdll_tests PRIVATE -static)
set_target_properties(orvelo_simdll_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVELO_SIM_DIR})
add_dependencies(orvelo_simdll_tests ORVELO_simulated ORVELO)
add_test(NAME simulated_dll_tests COMMAND ${ORVELO_WINE_GTEST} $<TARGET_FILE:orvelo_simdll_tests>)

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
# Both runs must end as the example ends, not just exit with the right code.
set(ORVELO_EXPECT_RUN bash ${CMAKE_SOURCE_DIR}/tests/harness/expect_run.sh)
add_test(NAME example
         COMMAND ${ORVELO_EXPECT_RUN} 0 "^Board 0 is closed\\.$"
                 ${ORVELO_WINE_RUN} ${ORVELO_SIM_DIR}/acquire.exe)
# The same with a fault and the trace set in its environment, as a user sets them.
add_test(NAME example_with_a_refusing_board COMMAND ${ORVELO_WINE_RUN} ${ORVELO_SIM_DIR}/acquire.exe)
set_tests_properties(example_with_a_refusing_board PROPERTIES
    ENVIRONMENT "ORVELO_SIM_FAULTS=0:refuse=start;ORVELO_SIM_TRACE=-"
    PASS_REGULAR_EXPRESSION "board 0 Cmd_Start_Adc 30 03 e8 00 00 00 00 00 00 -> 00 00 fault refuse=start")
# Beside the real DLL there is no driver under Wine: it must say so.
add_test(NAME example_without_driver
         COMMAND ${ORVELO_EXPECT_RUN} 1
                 "^Opening board 0: the WinDriver kernel driver is not available "
                 ${ORVELO_WINE_RUN} $<TARGET_FILE:acquire>)

# A client of the other common Windows compiler: clang for its target, linked
# by lld-link against ORVELO.lib, run beside the simulated-board DLL.
find_program(ORVELO_CLANG NAMES clang-14 clang REQUIRED)
find_program(ORVELO_LLD_LINK NAMES lld-link-14 lld-link PATHS /usr/lib/llvm-14/bin REQUIRED)
add_test(NAME msvc_client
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
install(FILES docs/user-guide.md CHANGELOG.md DESTINATION . COMPONENT ${ORVELO_COMPONENT})
# The licences of what orvelo.exe compiles in, and the guide's picture.
install(FILES docs/notices.md DESTINATION . COMPONENT ${ORVELO_COMPONENT})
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
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/release_zip.cmake)
include(CPack)

find_program(ORVELO_ADDR2LINE NAMES i686-w64-mingw32-addr2line REQUIRED)
add_test(NAME package
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh ${CMAKE_CPACK_COMMAND}
                 ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/package-test ${PROJECT_VERSION}
                 ${CMAKE_SOURCE_DIR} ${CMAKE_C_COMPILER} ${CMAKE_DLLTOOL} ${ORVELO_LLVM_DLLTOOL}
                 ${CMAKE_OBJDUMP} ${ORVELO_ADDR2LINE} ${ORVELO_WINE_RUN})

# No Windows test program may hang the run.
orvelo_test_timeouts(900)
