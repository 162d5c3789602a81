# The exports' table, bindings/api.toml, as C (orvelo_api_table.h in the
# build tree): the ordinals, shapes and valid values that the library, the
# bridge, the tool and the tests take from it. Made at configure time, and
# again whenever the table or its generator changes.
#   include(api_table) with ORVELO_SOURCE_DIR set; then link orvelo_api_table.
include(python)
set(ORVELO_API_TABLE_DIR ${CMAKE_BINARY_DIR}/generated)
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${ORVELO_SOURCE_DIR}/bindings/generate.py --c-header
            ${ORVELO_API_TABLE_DIR}/orvelo_api_table.h
    COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${ORVELO_SOURCE_DIR}/bindings/api.toml ${ORVELO_SOURCE_DIR}/bindings/generate.py)
add_library(orvelo_api_table INTERFACE)
target_include_directories(orvelo_api_table INTERFACE ${ORVELO_API_TABLE_DIR})
