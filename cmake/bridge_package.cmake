# The zip's 64-bit folders: bin64/ (real boards) and sim64/ (simulated), each
# the 64-bit ORVELO.dll, its host orvelo_host32.exe and the 32-bit library as
# ORVELO32.dll, so that a 64-bit program needs one folder only; lib64/ the
# 64-bit import libraries and the undecorated export list they are made from.
# The files are staged by bridge/CMakeLists.txt and bridge/x86_64/.
foreach(folder bin64 sim64)
    install(FILES ${CMAKE_BINARY_DIR}/${folder}/ORVELO.dll ${CMAKE_BINARY_DIR}/${folder}/orvelo_host32.exe
                  ${CMAKE_BINARY_DIR}/${folder}/ORVELO32.dll
            DESTINATION ${folder} COMPONENT ${ORVELO_COMPONENT})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/lib64/libORVELO.dll.a ${CMAKE_BINARY_DIR}/lib64/ORVELO.lib
              ${CMAKE_BINARY_DIR}/lib64/ORVELO.def
        DESTINATION lib64 COMPONENT ${ORVELO_COMPONENT})
add_dependencies(orvelo_release orvelo_bridge64 orvelo_host32 orvelo_bridge_libraries32)
