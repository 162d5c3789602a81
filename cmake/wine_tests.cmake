# Wine tests, each in a prefix of its own so that ctest -j can run them side
# by side: a copy of one template prefix, which the build makes beside the
# compilers (cmake/wine-prefix), made just before the test and removed after
# it (cmake/wine-test; ORVELO_KEEP_WINE_PREFIX=1 keeps it).
#
#   orvelo_wine_test(NAME COMMAND ARGS... [TIMEOUT S] [PROCESSORS N] [COST S]
#                    [RESOURCE_LOCK LOCKS...])
#
# add_test(NAME X COMMAND ...) of a Wine test becomes
# orvelo_wine_test(X COMMAND ...). COMMAND names the shared prefix as usual,
# through ${ORVELO_WINE_RUN}, ${ORVELO_WINE_GTEST} or ${ORVELO_WINEPREFIX};
# the test gets its own in its place. PROCESSORS: the cores the test keeps
# busy, so that ctest -j does not oversubscribe a small machine. COST: about
# how many seconds a long test takes, so that a first run, without timings,
# starts it early. RESOURCE_LOCK: what the test must not share with another
# test running at the same time. Other properties as for any test.
set(ORVELO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ORVELO_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
set(ORVELO_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run ${ORVELO_WINEPREFIX})
# GoogleTest programs pass only with their complete summary (cmake/wine-gtest).
set(ORVELO_WINE_GTEST ${CMAKE_SOURCE_DIR}/cmake/wine-gtest ${ORVELO_WINEPREFIX})

function(orvelo_wine_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;PROCESSORS;COST" "COMMAND;RESOURCE_LOCK")
    if(NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "orvelo_wine_test(${name}): COMMAND is missing or "
                            "'${arg_UNPARSED_ARGUMENTS}' is not understood")
    endif()
    set(prefix ${CMAKE_BINARY_DIR}/wine-tests/${name})
    set(command)
    foreach(word IN LISTS arg_COMMAND)
        string(REPLACE "${ORVELO_WINEPREFIX}" "${prefix}" word "${word}")
        list(APPEND command "${word}")
    endforeach()
    add_test(NAME ${name}
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-test ${ORVELO_WINE_TEMPLATE} ${prefix} ${command})
    foreach(property TIMEOUT PROCESSORS COST RESOURCE_LOCK)
        if(arg_${property})
            set_tests_properties(${name} PROPERTIES ${property} "${arg_${property}}")
        endif()
    endforeach()
endfunction()

# The template, made while the rest builds. A test finds it made, or makes
# it itself (under a lock) when run without a build.
add_custom_command(OUTPUT ${ORVELO_WINE_TEMPLATE}/.orvelo-wine
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix ${ORVELO_WINE_TEMPLATE}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/wine-prefix
    COMMENT "Making the Wine prefix the tests copy"
    VERBATIM)
add_custom_target(orvelo_wine_template ALL DEPENDS ${ORVELO_WINE_TEMPLATE}/.orvelo-wine)
