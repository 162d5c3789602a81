# Reads GCC's stack usage reports (-fstack-usage) of the library objects and
# fails when a function takes more stack than it may: 512 bytes, unless the
# function must hold a large buffer or driver record as a local; those may
# take that buffer plus 256 bytes.
#   cmake -DREPORT_DIR=<object dir> -DSOURCES=<src/a.cpp;...> -P stack_usage.cmake
cmake_minimum_required(VERSION 3.25)
set(limit 512)
# function, bytes it may take: the locals the driver's record sizes dictate
set(allowances
    Orvelo_Get_Datas 131356   # the 131,100-byte sample buffer
    Orvelo_Device_Open 2312   # the 2,056-byte scan record
    Usb_Open 1164             # the 104-byte version and 804-byte register records
    Usb_Close 1060)           # the 804-byte unregister record

set(failures "")
set(seen "")
set(functions 0)
foreach(source IN LISTS SOURCES)
    set(report ${REPORT_DIR}/${source}.su)
    if(NOT EXISTS ${report})
        list(APPEND failures "no stack usage report for ${source}")
        continue()
    endif()
    file(STRINGS ${report} lines)
    foreach(line IN LISTS lines)
        # file:line:column:signature <tab> bytes <tab> qualifiers
        if(NOT line MATCHES "^(.*)\t([0-9]+)\t([a-z,]+)$")
            list(APPEND failures "unreadable line in ${report}: ${line}")
            continue()
        endif()
        set(where ${CMAKE_MATCH_1})
        set(bytes ${CMAKE_MATCH_2})
        set(kind ${CMAKE_MATCH_3})
        math(EXPR functions "${functions} + 1")
        set(allowed ${limit})
        set(pairs ${allowances})
        while(pairs)
            list(POP_FRONT pairs name bytes_allowed)
            if(where MATCHES "[: ]${name}\\(")
                set(allowed ${bytes_allowed})
                list(APPEND seen ${name})
            endif()
        endwhile()
        if(kind STREQUAL "dynamic")
            list(APPEND failures "unbounded stack: ${where}")
        elseif(bytes GREATER allowed)
            list(APPEND failures "${bytes} bytes (at most ${allowed}): ${where}")
        endif()
    endforeach()
endforeach()
# Each allowance must still match a function, so that the table stays current.
set(pairs ${allowances})
while(pairs)
    list(POP_FRONT pairs name bytes_allowed)
    if(NOT name IN_LIST seen)
        list(APPEND failures "${name} not found in the reports")
    endif()
endwhile()
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "stack usage:\n  ${text}")
endif()
message(STATUS "stack usage: ${functions} functions within their budget")
