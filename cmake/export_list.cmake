# Reads include/orvelo.def, the export list: its names, each with its
# argument bytes and its ordinal, in the file's order. The one reader of the
# file: a line it does not know stops the build.
#   orvelo_read_export_list(DEF_FILE NAMES BYTES ORDINALS)
function(orvelo_read_export_list def names bytes ordinals)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    file(STRINGS ${def} lines)
    set(n "")
    set(b "")
    set(o "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*([A-Za-z_]+)[ \t]*=[ \t]*([A-Za-z_]+)@([0-9]+)[ \t]+@([0-9]+)[ \t]*$")
            if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
                message(FATAL_ERROR "${def}: ${CMAKE_MATCH_1} is exported as ${CMAKE_MATCH_2}")
            endif()
            list(APPEND n ${CMAKE_MATCH_1})
            list(APPEND b ${CMAKE_MATCH_3})
            list(APPEND o ${CMAKE_MATCH_4})
        elseif(NOT line MATCHES "^(LIBRARY ORVELO\\.dll|EXPORTS)[ \t]*$|^[ \t]*(;.*)?$")
            message(FATAL_ERROR "${def}: cannot read the line '${line}'")
        endif()
    endforeach()
    set(${names} ${n} PARENT_SCOPE)
    set(${bytes} ${b} PARENT_SCOPE)
    set(${ordinals} ${o} PARENT_SCOPE)
endfunction()

# The decorated export list (Name@Bytes @Ordinal), from which both kinds of
# import library are made; written at configure time, the same for every
# caller: ${CMAKE_BINARY_DIR}/lib/ORVELO-decorated.def.
function(orvelo_decorated_export_list output)
    orvelo_read_export_list(${CMAKE_SOURCE_DIR}/include/orvelo.def names bytes ordinals)
    set(text "LIBRARY ORVELO.dll\nEXPORTS\n")
    foreach(name size ordinal IN ZIP_LISTS names bytes ordinals)
        string(APPEND text "    ${name}@${size} @${ordinal}\n")
    endforeach()
    set(path ${CMAKE_BINARY_DIR}/lib/ORVELO-decorated.def)
    file(CONFIGURE OUTPUT ${path} CONTENT "${text}" @ONLY)
    set(${output} ${path} PARENT_SCOPE)
endfunction()

# libORVELO.dll.a of a DLL target, made from the decorated list. The one the
# linker writes names the undecorated symbols, which no caller of the
# header's __stdcall declarations references, so it is replaced right after
# each link. A fixed temporary prefix and relative paths keep the process ID
# and the build folder out of it. Called where the target is made.
function(orvelo_replace_import_library target)
    orvelo_decorated_export_list(def)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_DLLTOOL} -m i386 -k -t orvelo
                -d $<PATH:RELATIVE_PATH,${def},${CMAKE_BINARY_DIR}> -D ORVELO.dll
                -l $<PATH:RELATIVE_PATH,$<TARGET_LINKER_FILE:${target}>,${CMAKE_BINARY_DIR}>
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
endfunction()
