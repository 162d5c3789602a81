# CPack pre-build script: each .dll and .exe staged for the zip, whichever
# component installed it, loses its debug information and symbols. They go to
# a file of the same name plus ".debug" at the same place in a tree of its own
# (the debug zip, written by cmake/release_zip.cmake), and a debug link in the
# stripped file names that file, so that a debugger or addr2line pointed at the
# stripped file reads it when it lies beside.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(debug_top "${CPACK_TOPLEVEL_DIRECTORY}/debug")
set(debug_root "${debug_top}/${CPACK_PACKAGE_FILE_NAME}")
file(REMOVE_RECURSE "${debug_top}")

# The machine field of a PE file's header, as four hex digits (014c, 8664).
function(pe_machine file out)
    file(READ "${file}" mz LIMIT 2 HEX)
    if(NOT mz STREQUAL "4d5a")
        message(FATAL_ERROR "${file} is not a PE file")
    endif()
    file(READ "${file}" offset OFFSET 60 LIMIT 4 HEX)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" offset "${offset}")
    math(EXPR offset "${offset} + 4")
    file(READ "${file}" machine OFFSET ${offset} LIMIT 2 HEX)
    string(REGEX REPLACE "^(..)(..)$" "\\2\\1" machine "${machine}")
    set(${out} ${machine} PARENT_SCOPE)
endfunction()

# objcopy stamps the PE header with the current time unless SOURCE_DATE_EPOCH
# says otherwise; 0 is what the linker wrote (--no-insert-timestamp).
function(run)
    execute_process(COMMAND "${CPACK_ORVELO_CMAKE}" -E env SOURCE_DATE_EPOCH=0 ${ARGN}
                    RESULT_VARIABLE failed)
    if(failed)
        string(JOIN " " line ${ARGN})
        message(FATAL_ERROR "failed: ${line}")
    endif()
endfunction()

file(GLOB_RECURSE binaries RELATIVE "${stage}" "${stage}/*")
list(FILTER binaries INCLUDE REGEX "\\.([dD][lL][lL]|[eE][xX][eE])$")
list(SORT binaries)
foreach(binary IN LISTS binaries)
    pe_machine("${stage}/${binary}" machine)
    if(machine STREQUAL "014c")
        set(objcopy "${CPACK_ORVELO_OBJCOPY_PE32}")
    elseif(machine STREQUAL "8664")
        set(objcopy "${CPACK_ORVELO_OBJCOPY_PE32PLUS}")
    else()
        message(FATAL_ERROR "${binary}: no objcopy for PE machine ${machine}")
    endif()
    if(NOT objcopy)
        message(FATAL_ERROR "${binary}: no objcopy found for PE machine ${machine}")
    endif()
    get_filename_component(dir "${debug_root}/${binary}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    set(debug "${debug_root}/${binary}.debug")
    run("${objcopy}" --only-keep-debug "${stage}/${binary}" "${debug}")
    run("${objcopy}" --strip-all "--add-gnu-debuglink=${debug}" "${stage}/${binary}")
endforeach()
