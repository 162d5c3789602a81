# Test programs are compiled without optimisation or debug information: what
# they test (the library, the DLLs, orvelo.exe, the simulated boards) keeps
# the flags it ships with, a failing check names its file and line itself,
# and optimising the tests' own code, most of it GoogleTest's templates, took
# more than half of their build for nothing they check.
#   orvelo_test_program(TARGET...)
function(orvelo_test_program)
    foreach(target IN LISTS ARGN)
        # After the build type's -O2 or -O3 and -g, so that they win.
        target_compile_options(${target} PRIVATE -O0 -g0)
    endforeach()
endfunction()
