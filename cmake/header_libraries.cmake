# Debian's header-only libraries, found and each seen through a folder of
# its own: adding /usr/include itself would put Linux headers before MinGW's.
function(orvelo_header_library name header package)
    find_path(ORVELO_${name}_ROOT ${name}/${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              DOC "the folder that holds ${name}/${header}")
    if(NOT ORVELO_${name}_ROOT)
        message(FATAL_ERROR "${name}/${header} is not found: install Debian's ${package}, or set "
                            "ORVELO_${name}_ROOT to the folder that holds ${name}/")
    endif()
    set(folder ${CMAKE_BINARY_DIR}/include-${name})
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${ORVELO_${name}_ROOT}/${name} ${folder}/${name} SYMBOLIC)
    set(ORVELO_${name}_INCLUDE ${folder} PARENT_SCOPE)
endfunction()
orvelo_header_library(CLI CLI.hpp libcli11-dev)
orvelo_header_library(nlohmann json.hpp nlohmann-json3-dev)
orvelo_header_library(boost beast.hpp libboost-dev)

