# C programs built against the installed kit through its pkg-config files alone (only the
# prefix's pkg-config folder is searched), then run: the client that records, plays back and
# snapshots, and the window client that previews into its own window and plays into an Xlib one.
# The kit's version is the same in pkg-config, the CMake package and zkv/version.h.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
set(packages zkv-boardkit zkv-capture zkv-framegate zkv-reelkit zkv-window)
foreach(package IN LISTS packages)
    zkv_run(COMMAND ${PKG_CONFIG} --modversion ${package} OUTPUT version)
    string(STRIP "${version}" version)
    if(NOT version STREQUAL KIT_VERSION)
        message(FATAL_ERROR "pkg-config gives ${package} version ${version}, not ${KIT_VERSION}")
    endif()
endforeach()
file(STRINGS ${PREFIX}/${INCLUDEDIR}/zkv/version.h macro REGEX "define ZKV_KIT_VERSION_STRING")
if(NOT macro MATCHES "\"${KIT_VERSION}\"")
    message(FATAL_ERROR "zkv/version.h says ${macro}, not ${KIT_VERSION}")
endif()
file(STRINGS ${PREFIX}/${LIBDIR}/cmake/zkv/zkvConfigVersion.cmake package
     REGEX "set\\(PACKAGE_VERSION ")
if(NOT package MATCHES "\"${KIT_VERSION}\"")
    message(FATAL_ERROR "the CMake package says ${package}, not ${KIT_VERSION}")
endif()

zkv_run(COMMAND ${PKG_CONFIG} --cflags --libs ${packages} OUTPUT flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
message(STATUS "pkg-config: ${flags}")
foreach(flag IN LISTS flags)
    if(flag MATCHES "^-[IL](.*)")
        string(FIND "${CMAKE_MATCH_1}" "${PREFIX}/" at)
        if(NOT at EQUAL 0)
            message(FATAL_ERROR "pkg-config names ${flag}, outside the prefix")
        endif()
    endif()
endforeach()
# The one line the README gives for the run path: the library folder pkg-config names.
zkv_run(COMMAND ${PKG_CONFIG} --variable=libdir zkv-boardkit OUTPUT libdir)
string(STRIP "${libdir}" libdir)
# The programs find the libraries at run time as an installed program would, by its RUNPATH.
set(strict -Wall -Wextra -Werror -pedantic)
zkv_run(COMMAND ${CC} -std=c11 ${strict} ${SOURCE_DIR}/consumer/kit_client.c ${flags}
                -Wl,-rpath,${libdir} -o ${WORK}/kit_client)
zkv_run(COMMAND ${CC} -std=c99 ${strict} ${SOURCE_DIR}/consumer/window_client.c ${flags} -lX11
                -pthread -Wl,-rpath,${libdir} -o ${WORK}/window_client)
include(${CMAKE_CURRENT_LIST_DIR}/run_client.cmake)
zkv_run_client(${WORK}/kit_client)
zkv_run_window_client(${WORK}/window_client)
