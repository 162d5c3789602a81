# One Python for the build and every test: the first python3 on PATH (then
# /usr/bin's) that imports what the tests import, Debian's python3-numpy and
# python3-selenium, since a pyenv or venv python3 first on PATH may lack them.
# -DPython3_EXECUTABLE=... chooses another.
if(NOT Python3_EXECUTABLE)
    set(modules numpy selenium)
    string(REPLACE ":" ";" folders "$ENV{PATH}")
    list(APPEND folders /usr/bin)
    foreach(folder IN LISTS folders)
        if(NOT EXISTS ${folder}/python3)
            continue()
        endif()
        string(REPLACE ";" "," imports "${modules}")
        execute_process(COMMAND ${folder}/python3 -c "import sys; assert sys.version_info >= (3, 11); import ${imports}"
                        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
        if(status EQUAL 0)
            set(Python3_EXECUTABLE ${folder}/python3 CACHE FILEPATH "The Python of the build and the tests")
            break()
        endif()
    endforeach()
    if(NOT Python3_EXECUTABLE)
        message(WARNING "No python3 on PATH imports ${modules}: the tests that need them fail "
                        "(bash .ci/setup installs them, or set Python3_EXECUTABLE)")
    endif()
endif()
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
