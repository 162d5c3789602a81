# The panel's web server: every file of tools/panel/ that uses Boost.Beast
# and Asio, compiled as one translation unit (a unity build), so that the
# Beast and Asio templates are compiled once however many files the server
# has: a third of the CPU of one unit per file, the heaviest unit of the
# build. Declared before every other target, so that ninja, which starts
# ready units in the order they are declared, starts it first. A new file of
# the server joins ORVELO_PANEL_SERVER_SOURCES; orvelo.exe links the object.
# No precompiled header: GCC's made orvelo.exe differ between two builds of
# the same sources now and then, and the zip must be the same bytes every
# time.
set(ORVELO_PANEL_SERVER_SOURCES
    tools/panel/server.cpp tools/panel/state.cpp tools/panel/listener.cpp
    tools/panel/http_session.cpp tools/panel/live_session.cpp tools/panel/router.cpp
    tools/panel/api.cpp tools/panel/record_request.cpp)
add_library(orvelo_panel_server OBJECT ${ORVELO_PANEL_SERVER_SOURCES})
set_target_properties(orvelo_panel_server PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
target_include_directories(orvelo_panel_server PRIVATE tools tools/panel tools/recording include)
target_include_directories(orvelo_panel_server SYSTEM PRIVATE ${ORVELO_boost_INCLUDE}
                                                              ${ORVELO_nlohmann_INCLUDE})
target_link_libraries(orvelo_panel_server PRIVATE orvelo_api_table)
# Asio: Windows 7 and later; no Boost library to link.
target_compile_definitions(orvelo_panel_server PUBLIC _WIN32_WINNT=0x0601 BOOST_ASIO_NO_DEPRECATED)
# GCC 12's -O3 flags Beast's own inflate tables (array-bounds), though its
# headers are SYSTEM: the warning comes from the optimiser, after inlining.
target_compile_options(orvelo_panel_server PRIVATE -Wno-array-bounds)
target_compile_options(orvelo_panel_server PRIVATE ${ORVELO_TOOL_DEBUG_OPTIONS})
