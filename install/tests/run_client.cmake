# Runs the kit's client program with a registry of its own and no library path: it must find the
# installed kit by itself. The installed filters are registered into that registry first, with
# the installed regsvr, as a user of the kit does; the client records channel 0, plays the
# recording back through the installed playback SDK and saves a snapshot, which becomes a PNG
# beside it (with ffmpeg, where the build found it) for a person to look at.
function(zkv_run_client program)
    set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ZKV_REGISTRY_PATH=${WORK}/registry)
    file(GLOB filters ${PREFIX}/${FILTERDIR}/*.so)
    zkv_run(COMMAND ${env} ${PREFIX}/${BINDIR}/regsvr -s ${filters})
    zkv_run(COMMAND ${env} ZKV_CARDSIM_BOARDS=2 ${program} 8 ${WORK}/kit_client.vexa
                    ${WORK}/kit_client.bmp
            OUTPUT out)
    message(STATUS "${out}")
    if(NOT EXISTS ${WORK}/kit_client.bmp)
        message(FATAL_ERROR "the client saved no snapshot")
    endif()
    if(FFMPEG)
        zkv_run(COMMAND ${FFMPEG} -loglevel error -y -i ${WORK}/kit_client.bmp
                        ${WORK}/kit_client_snapshot.png)
        message(STATUS "snapshot: ${WORK}/kit_client_snapshot.png")
    endif()
endfunction()

# Runs the window client with a registry of its own and no library path, the filters registered
# first; on a virtual X server of its own (it starts Xvfb when DISPLAY is unset, and the test
# unsets it so that no one's screen is used). Its pictures of the X windows become PNGs.
function(zkv_run_window_client program)
    set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=DISPLAY
        ZKV_REGISTRY_PATH=${WORK}/window_registry)
    file(GLOB filters ${PREFIX}/${FILTERDIR}/*.so)
    zkv_run(COMMAND ${env} ${PREFIX}/${BINDIR}/regsvr -s ${filters})
    zkv_run(COMMAND ${env} ZKV_CARDSIM_BOARDS=1 ${program} ${WORK}/window_client.vexa
                    ${WORK}/window_client
            OUTPUT out)
    message(STATUS "${out}")
    foreach(picture four_previews played_in_xlib_child)
        set(ppm ${WORK}/window_client_${picture}.ppm)
        if(NOT EXISTS ${ppm})
            message(FATAL_ERROR "the window client saved no picture ${ppm}")
        endif()
        if(FFMPEG)
            zkv_run(COMMAND ${FFMPEG} -loglevel error -y -i ${ppm}
                            ${WORK}/window_client_${picture}.png)
            message(STATUS "picture: ${WORK}/window_client_${picture}.png")
        endif()
    endforeach()
endfunction()
