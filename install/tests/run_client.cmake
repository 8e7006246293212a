# Runs the kit's client program with a registry of its own and no library path: it must find the
# installed kit by itself.
function(zkv_run_client program)
    zkv_run(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
                    ZKV_REGISTRY_PATH=${WORK}/registry ZKV_CARDSIM_BOARDS=2 ${program} 8
            OUTPUT out)
    message(STATUS "${out}")
endfunction()
