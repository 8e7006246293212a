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
