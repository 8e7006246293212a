# Where `cmake --install` puts the kit (GNUInstallDirs), and the relative paths between those
# folders that the kit's code and RPATHs use, so an installed tree works wherever it is copied.
#   bin/                     cardbench, regsvr
#   lib/                     the kit's public libraries: the four deliverables (boardkit, capture,
#                            reelkit, framegate) and the window library zkvwindow, each as
#                            lib<name>.so.<version>, its SONAME link lib<name>.so.0 and the
#                            development link lib<name>.so
#   lib/zkv/                 the libraries they load: platform areas, outside stand-ins, the
#                            simulated card's driver library, liblivefeed.so
#   lib/zkv/filters/         the filter libraries (in-process servers to register)
#   include/zkv/             the public C headers (the SDK)
#   share/doc/zkv/           the README and an example program
#   share/zkv/firmware/      the DSP firmware images
#   lib/cmake/zkv/, lib/pkgconfig/   the CMake package and the pkg-config files
include(GNUInstallDirs)

set(ZKV_INSTALL_PRIVATEDIR ${CMAKE_INSTALL_LIBDIR}/zkv)
set(ZKV_INSTALL_FILTERDIR ${ZKV_INSTALL_PRIVATEDIR}/filters)
set(ZKV_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/zkv/firmware)
set(ZKV_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zkv)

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

# What the installation lays out: the four deliverable libraries; the shared libraries they link
# or load (the platform areas, the outside stand-ins, the simulated card's driver library, beside
# platform_win32 where the device layer looks, and the streaming library that the demo loads by
# its path); the in-process servers, registered with `regsvr`; and the programs.
set(ZKV_PUBLIC_LIBRARIES capture boardkit reelkit framegate zkvwindow)
set(ZKV_PRIVATE_LIBRARIES platform_win32 platform_com platform_dshow platform_d3d9
    platform_dsound platform_ui vidunit moxdecode zkv_cardsim livefeed)
set(ZKV_FILTER_LIBRARIES streamrelay recsink recsource netfeed chromashift voxfilter
    capturefilter h264filter)
set(ZKV_PROGRAMS cardbench regsvr)

# The filter libraries of this build, one path a line, for the scripts that register them
# (scripts/run, scripts/soak): the list above is their one list.
set(ZKV_FILTER_FILES)
foreach(target IN LISTS ZKV_FILTER_LIBRARIES)
    list(APPEND ZKV_FILTER_FILES $<TARGET_FILE:${target}>)
endforeach()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/filter_libraries.txt
     CONTENT "$<JOIN:${ZKV_FILTER_FILES},\n>\n")

# Target `kit` builds everything the installation lays out (scripts/run builds it, so that an
# install right after it finds every file). The install's first step stops it at once, with the
# command to run, when a file it lays out was not built. Every target named is defined later,
# in its folder; generator expressions resolve them.
add_custom_target(kit)
add_dependencies(kit boardkit_firmware ${ZKV_PROGRAMS} ${ZKV_PUBLIC_LIBRARIES}
                 ${ZKV_PRIVATE_LIBRARIES} ${ZKV_FILTER_LIBRARIES})
set(ZKV_INSTALLED_TARGET_FILES)
foreach(target IN LISTS ZKV_PROGRAMS ZKV_PUBLIC_LIBRARIES ZKV_PRIVATE_LIBRARIES
                        ZKV_FILTER_LIBRARIES)
    list(APPEND ZKV_INSTALLED_TARGET_FILES $<TARGET_FILE:${target}>)
endforeach()
install(CODE "
    foreach(file IN ITEMS ${ZKV_INSTALLED_TARGET_FILES})
        if(NOT EXISTS \${file})
            message(FATAL_ERROR \"\${file} was not built: run `cmake --build ${PROJECT_BINARY_DIR} --target kit` first\")
        endif()
    endforeach()")

