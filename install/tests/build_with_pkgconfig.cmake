# A C program built against the installed kit through its pkg-config files alone (only the
# prefix's pkg-config folder is searched), then run.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
zkv_run(COMMAND ${PKG_CONFIG} --cflags --libs boardkit framegate reelkit OUTPUT flags)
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
# The program finds the libraries at run time as an installed program would, by its RUNPATH.
zkv_run(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -pedantic ${SOURCE_DIR}/consumer/kit_client.c
                ${flags} -Wl,-rpath,${PREFIX}/${LIBDIR} -o ${WORK}/kit_client)
include(${CMAKE_CURRENT_LIST_DIR}/run_client.cmake)
zkv_run_client(${WORK}/kit_client)
