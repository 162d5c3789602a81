# CPack post-build script: writes the zip CPack made anew, and the debug zip
# beside it, so that the same staged files give the same bytes: entries in
# sorted order, every one with the same times, written in UTC. The time is
# SOURCE_DATE_EPOCH when set, else the date of this version's entry in
# CHANGELOG.md.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
    file(STRINGS "${CPACK_ORVELO_SOURCE_DIR}/CHANGELOG.md" entry
         REGEX "^## ${CPACK_PACKAGE_VERSION} \\([0-9]+-[0-9]+-[0-9]+\\)")
    if(NOT entry MATCHES "\\(([0-9]+)-([0-9]+)-([0-9]+)\\)")
        message(FATAL_ERROR "CHANGELOG.md: no dated entry '## ${CPACK_PACKAGE_VERSION} (YYYY-MM-DD)'")
    endif()
    # Days since 1970-01-01 of the civil date (the usual era arithmetic).
    set(y ${CMAKE_MATCH_1})
    math(EXPR m "${CMAKE_MATCH_2}")
    math(EXPR d "${CMAKE_MATCH_3}")
    if(m LESS_EQUAL 2)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR era "${y} / 400")
    math(EXPR yoe "${y} - ${era} * 400")
    if(m GREATER 2)
        math(EXPR mp "${m} - 3")
    else()
        math(EXPR mp "${m} + 9")
    endif()
    math(EXPR doy "(153 * ${mp} + 2) / 5 + ${d} - 1")
    math(EXPR doe "${yoe} * 365 + ${yoe} / 4 - ${yoe} / 100 + ${doy}")
    math(EXPR epoch "(${era} * 146097 + ${doe} - 719468) * 86400")
endif()

# Info-ZIP's zip without extra fields (-X) keeps only the DOS time of each
# entry, which it takes from the file's time in the local time zone: UTC here.
function(write_zip zip top)
    file(GLOB_RECURSE files RELATIVE "${top}" "${top}/${CPACK_PACKAGE_FILE_NAME}/*")
    list(SORT files)
    file(REMOVE "${zip}")
    execute_process(COMMAND touch -d "@${epoch}" ${files} WORKING_DIRECTORY "${top}"
                    RESULT_VARIABLE failed)
    if(NOT failed)
        execute_process(COMMAND "${CPACK_ORVELO_CMAKE}" -E env TZ=UTC
                                "${CPACK_ORVELO_ZIP}" -q -X -D "${zip}" ${files}
                        WORKING_DIRECTORY "${top}" RESULT_VARIABLE failed)
    endif()
    if(failed)
        message(FATAL_ERROR "could not write ${zip}")
    endif()
endfunction()

write_zip("${CPACK_PACKAGE_FILES}" "${CPACK_TOPLEVEL_DIRECTORY}")
write_zip("${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-debug.zip"
          "${CPACK_TOPLEVEL_DIRECTORY}/debug")
# CPack names the zip it made itself; the debug zip is this script's, named
# as CPack names its own, on the same output.
execute_process(COMMAND "${CPACK_ORVELO_CMAKE}" -E echo
    "CPack: - package: ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-debug.zip generated.")
