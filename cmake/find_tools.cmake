# What the Windows builds take from the system, found rather than assumed,
# with a message that says what to install (bash .ci/setup installs all).
function(orvelo_find_googletest_source)
    find_path(ORVELO_GOOGLETEST_SOURCE googletest/CMakeLists.txt
              PATHS /usr/src/googletest NO_CMAKE_FIND_ROOT_PATH
              DOC "GoogleTest's source folder, built with the Windows compilers")
    if(NOT ORVELO_GOOGLETEST_SOURCE)
        message(FATAL_ERROR "GoogleTest's sources are not found: install Debian's googletest "
                            "package, or set ORVELO_GOOGLETEST_SOURCE to their folder")
    endif()
endfunction()

# An LLVM program of any version (llvm-dlltool, lld-link, clang).
function(orvelo_find_llvm_program variable name)
    set(names ${name})
    foreach(version RANGE 20 14 -1)
        list(APPEND names ${name}-${version})
    endforeach()
    file(GLOB llvm_bins /usr/lib/llvm-*/bin)
    find_program(${variable} NAMES ${names} PATHS ${llvm_bins} NO_CMAKE_FIND_ROOT_PATH
                 DOC "LLVM's ${name}")
    if(NOT ${variable})
        message(FATAL_ERROR "${name} is not found: install Debian's llvm, lld and clang "
                            "packages, or set ${variable}")
    endif()
endfunction()
