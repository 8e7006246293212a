# Where `cmake --install` puts the kit (GNUInstallDirs), and the relative paths between those
# folders that the kit's code and RPATHs use, so an installed tree works wherever it is copied.
#   bin/                     cardbench, regsvr
#   lib/                     the four deliverable libraries (boardkit, capture, reelkit, framegate)
#   lib/zkv/                 the libraries they load: platform areas, outside stand-ins, the
#                            simulated card's driver library, liblivefeed.so
#   lib/zkv/filters/         the filter libraries (in-process servers to register)
#   include/zkv/             the public C headers
#   share/zkv/firmware/      the DSP firmware images
#   lib/cmake/zkv/, lib/pkgconfig/   the CMake package and the pkg-config files
include(GNUInstallDirs)

set(ZKV_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/zkv)
set(ZKV_INSTALL_FILTERDIR ${ZKV_INSTALL_PRIVATEDIR}/filters)
set(ZKV_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/zkv/firmware)

# The relative path from install folder `from` to install folder `to` (relative to the prefix or
# absolute, as GNUInstallDirs allows).
function(zkv_install_relative out from to)
    foreach(dir from to)
        if(NOT IS_ABSOLUTE "${${dir}}")
            set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
        endif()
    endforeach()
    file(RELATIVE_PATH rel ${from} ${to})
    string(REGEX REPLACE "/$" "" rel "${rel}")
    if(rel STREQUAL "")
        set(rel .)
    endif()
    set(${out} ${rel} PARENT_SCOPE)
endfunction()

# The board SDK looks for its firmware here, relative to its own folder, when no "firmware"
# folder lies beside it (as in the build tree); the demo looks for liblivefeed.so likewise.
zkv_install_relative(ZKV_FIRMWARE_FROM_LIBDIR ${CMAKE_INSTALL_LIBDIR} ${ZKV_INSTALL_FIRMWAREDIR})
zkv_install_relative(ZKV_PRIVATEDIR_FROM_BINDIR ${CMAKE_INSTALL_BINDIR} ${ZKV_INSTALL_PRIVATEDIR})
