# CPack pre-build script, after release_strip.cmake: the Python package's
# wheels, written from the staged and stripped files into the stage, so that
# the zip carries them and their DLLs are the zip's.
execute_process(COMMAND "${CPACK_ORVELO_PYTHON}" "${CPACK_ORVELO_SOURCE_DIR}/packaging/python_wheels.py"
                        "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" "${CPACK_PACKAGE_VERSION}"
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "the Python wheels could not be written")
endif()
