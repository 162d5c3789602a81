# Reliability checks beyond the plain test suites. The sanitizer builds need
# nothing here: their presets set the compiler flags for every target.
#   ORVELO_MEMCHECK  the host suite under valgrind memcheck, the threaded test
#                    under helgrind; any error fails
#   ORVELO_ANALYSIS  cppcheck and clang-tidy over the library code
#   ORVELO_FUZZ      the libFuzzer target, its corpus replay and a bounded session
# The Windows build always checks the stack each library function takes.
option(ORVELO_MEMCHECK "Run the host suite under valgrind memcheck" OFF)
option(ORVELO_ANALYSIS "Run cppcheck and clang-tidy over the library code" OFF)
option(ORVELO_FUZZ "Build the libFuzzer target and its tests" OFF)
set(ORVELO_FUZZ_SECONDS 60 CACHE STRING "Length of the bounded fuzzing session")

if(WIN32)
    # The report costs nothing in the code: GCC writes it beside each object.
    target_compile_options(orvelo_library PRIVATE -fstack-usage)
    add_test(NAME library_stack_usage
             COMMAND ${CMAKE_COMMAND} -DREPORT_DIR=${CMAKE_BINARY_DIR}/CMakeFiles/orvelo_library.dir
                     "-DSOURCES=${ORVELO_LIBRARY_SOURCES}" -P ${CMAKE_SOURCE_DIR}/cmake/stack_usage.cmake)
    return()
endif()

if(ORVELO_MEMCHECK)
    find_program(VALGRIND valgrind REQUIRED)
    add_test(NAME host_tests_memcheck
             COMMAND ${VALGRIND} --tool=memcheck --error-exitcode=99 --track-origins=yes
                     --leak-check=full --errors-for-leak-kinds=definite
                     $<TARGET_FILE:orvelo_host_tests>)
    # The boards driven from threads at once, under the race detector.
    add_test(NAME many_boards_helgrind
             COMMAND ${VALGRIND} --tool=helgrind --error-exitcode=99
                     $<TARGET_FILE:orvelo_host_tests> --gtest_filter=ManyBoards.*)
    # Valgrind runs the suite tens of times slower.
    set_tests_properties(host_tests_memcheck many_boards_helgrind PROPERTIES TIMEOUT 600)
endif()

if(ORVELO_ANALYSIS)
    find_program(CPPCHECK cppcheck REQUIRED)
    find_program(CLANG_TIDY clang-tidy REQUIRED)
    set_target_properties(orvelo_library PROPERTIES EXPORT_COMPILE_COMMANDS ON)
    set(analysis ${CMAKE_SOURCE_DIR}/tests/analysis)
    add_test(NAME cppcheck
             COMMAND ${CPPCHECK} --quiet --error-exitcode=1 --std=c++17 --language=c++
                     --platform=unix32 --enable=warning,style,performance,portability
                     --inline-suppr --suppressions-list=${analysis}/cppcheck-suppressions.txt
                     -I ${CMAKE_SOURCE_DIR}/include -I ${CMAKE_SOURCE_DIR}/tests/platform
                     -I ${ORVELO_API_TABLE_DIR}
                     "-D__stdcall=" ${ORVELO_LIBRARY_SOURCES}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    add_test(NAME clang_tidy
             COMMAND ${CLANG_TIDY} --quiet -p ${CMAKE_BINARY_DIR}
                     --config-file=${analysis}/clang-tidy.yaml --warnings-as-errors=*
                     ${ORVELO_LIBRARY_SOURCES}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
endif()

if(ORVELO_FUZZ)
    # The preset compiles everything with -fsanitize=fuzzer-no-link; only the
    # target itself takes libFuzzer's main. Only the library is what is
    # fuzzed: the simulator, the heap count and the target's own checks go
    # without coverage (the sanitizers stay), so that they neither steer the
    # fuzzer nor slow it down.
    add_executable(orvelo_fuzz tests/fuzz/orvelo_fuzz.cpp)
    foreach(unmeasured orvelo_library_heap orvelo_fuzz)
        target_compile_options(${unmeasured} PRIVATE -fno-sanitize=fuzzer-no-link)
    endforeach()
    target_link_libraries(orvelo_fuzz PRIVATE orvelo_sim)
    target_link_options(orvelo_fuzz PRIVATE -fsanitize=fuzzer)
    set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
    set(found ${CMAKE_BINARY_DIR}/fuzz-corpus)
    set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
    file(MAKE_DIRECTORY ${found} ${artifacts})
    add_test(NAME fuzz_corpus_replay COMMAND orvelo_fuzz -runs=0 ${corpus})
    # New inputs go to the build tree; a crash lands in fuzz-artifacts and
    # belongs in tests/fuzz/corpus once fixed.
    # One worker per core (tests/fuzz/session.sh).
    add_test(NAME fuzz_session
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fuzz/session.sh ${CMAKE_BINARY_DIR}/fuzz-logs
                     $<TARGET_FILE:orvelo_fuzz> -max_total_time=${ORVELO_FUZZ_SECONDS} -timeout=10
                     -max_len=1024 -print_final_stats=1 -artifact_prefix=${artifacts}/ ${found}
                     ${corpus})
    # No allocation stacks: the fuzzer reports crashes, not leaks.
    set_tests_properties(fuzz_corpus_replay fuzz_session PROPERTIES
        ENVIRONMENT ASAN_OPTIONS=malloc_context_size=0)
    # Twice the session's length and 300 s more: the corpus is read and the
    # workers start and stop around it.
    math(EXPR session_timeout "2 * ${ORVELO_FUZZ_SECONDS} + 300")
    set_tests_properties(fuzz_session PROPERTIES DEPENDS fuzz_corpus_replay
                                                 TIMEOUT ${session_timeout})
endif()
