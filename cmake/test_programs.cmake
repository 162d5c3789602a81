# Test programs are compiled without optimisation: what they test (the
# library, the DLLs, orvelo.exe, the simulated boards) keeps the flags it
# ships with, and optimising the tests' own code, most of it GoogleTest's
# templates, took about half of their build for nothing they check.
#   orvelo_test_program(TARGET...)
function(orvelo_test_program)
    foreach(target IN LISTS ARGN)
        # After the build type's -O2 or -O3, so that it wins.
        target_compile_options(${target} PRIVATE -O0)
    endforeach()
endfunction()
