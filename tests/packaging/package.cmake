file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND cpack --config ${BINARY_DIR}/CPackConfig.cmake -G DEB -B ${WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${out}")
endif()
file(GLOB deb ${WORK}/*.deb)
execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
execute_process(COMMAND dpkg-deb -f ${deb} Depends OUTPUT_VARIABLE depends)
string(REGEX MATCHALL "\\./usr/[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^$")
list(SORT files)
set(expected ./usr/bin/biblioteka ./usr/bin/biblioteka-admin ./usr/share/applications/biblioteka.desktop
    ./usr/share/icons/hicolor/scalable/apps/biblioteka.svg
    ./usr/share/doc/biblioteka/copyright ./usr/share/doc/biblioteka/changelog.gz)
foreach(size 16 32 48 64 128 256)
    list(APPEND expected ./usr/share/icons/hicolor/${size}x${size}/apps/biblioteka.png)
endforeach()
list(SORT expected)
if(NOT files STREQUAL expected)
    message(FATAL_ERROR "The package holds:\n${files}\nexpected:\n${expected}")
endif()
foreach(needed libqt6widgets6 libqt6sql6-sqlite libqt6sql6-psql qt6-qpa-plugins)
    if(NOT depends MATCHES "${needed}")
        message(FATAL_ERROR "The package does not depend on ${needed}: ${depends}")
    endif()
endforeach()

# the changelog's newest entry is this version: one bumped without an entry
# would describe an older package
execute_process(COMMAND dpkg-deb -f ${deb} Version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-deb -x ${deb} ${WORK}/root)
execute_process(COMMAND gzip -dc ${WORK}/root/usr/share/doc/biblioteka/changelog.gz OUTPUT_FILE ${WORK}/changelog)
execute_process(COMMAND dpkg-parsechangelog -l ${WORK}/changelog -S Version
                OUTPUT_VARIABLE logged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE problem)
if(NOT logged STREQUAL version)
    message(FATAL_ERROR "The changelog's newest entry is version '${logged}', the package ${version}. ${problem}")
endif()

message(STATUS "package ${deb}: ${depends}")
