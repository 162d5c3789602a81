# Test programs are compiled without optimisation or debug information: what
# they test (the library, the DLLs, orvelo.exe, the simulated boards) keeps
# the flags it ships with, a failing check names its file and line itself,
# and optimising the tests' own code, most of it GoogleTest's templates, took
# more than half of their build for nothing they check. Each is one
# translation unit, so that GoogleTest's headers compile once a program;
# where two files' helpers share a name, each file's are in a namespace
# named after it.
#   orvelo_test_program(TARGET...)
function(orvelo_test_program)
    foreach(target IN LISTS ARGN)
        # After the build type's -O2 or -O3 and -g, so that they win.
        target_compile_options(${target} PRIVATE -O0 -g0)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endforeach()
endfunction()
