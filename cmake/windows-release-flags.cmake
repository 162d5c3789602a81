# Included by every Windows toolchain file, so that each Windows target of the
# project, those of an ExternalProject too, is built the same way:
# - debug information, which the zip's binaries shed into separate debug files
#   (GCC's -g does not change the code);
# - no build folder in the binaries: paths under the source tree, the build
#   tree within it, are recorded under /orvelo in its place;
# - no link time in the PE headers;
# - no DLL image base hashed from the output path, which the build folder and
#   the generator change: a DLL has the linker's default base or its own.
# Together with the zip written by cmake/release_zip.cmake, two builds of the
# same sources in different folders give the same bytes.
get_filename_component(_orvelo_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
foreach(_orvelo_lang C CXX)
    string(APPEND CMAKE_${_orvelo_lang}_FLAGS_INIT " -g -ffile-prefix-map=${_orvelo_source_root}=/orvelo")
endforeach()
foreach(_orvelo_kind EXE SHARED MODULE)
    string(APPEND CMAKE_${_orvelo_kind}_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
endforeach()
foreach(_orvelo_kind SHARED MODULE)
    string(APPEND CMAKE_${_orvelo_kind}_LINKER_FLAGS_INIT " -Wl,--disable-auto-image-base")
endforeach()
