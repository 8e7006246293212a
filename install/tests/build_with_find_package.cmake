# The same C programs as a CMake project that finds the installed kit with find_package(zkv) in
# the prefix alone, built, installed into a prefix of their own and run from there, without a
# library path: the package gives them the run path to the kit.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

zkv_run(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK}/build -G ${GENERATOR}
                -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${CC}
                -DCMAKE_BUILD_TYPE=Debug -DCMAKE_PREFIX_PATH=${PREFIX}
                -DCMAKE_INSTALL_PREFIX=${WORK}/app
                -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK}/build/CMakeCache.txt found REGEX "^zkv_DIR:")
if(NOT found MATCHES "=${PREFIX}/")
    message(FATAL_ERROR "find_package(zkv) found the package elsewhere: ${found}")
endif()
zkv_run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build)
zkv_run(COMMAND ${CMAKE_COMMAND} --install ${WORK}/build)
include(${CMAKE_CURRENT_LIST_DIR}/run_client.cmake)
zkv_run_client(${WORK}/app/bin/kit_client)
zkv_run_window_client(${WORK}/app/bin/window_client)

# The example program as the installed documentation gives it: built from share/doc/zkv/example
# with find_package and run, without a display (its windows work unseen), for two seconds of
# previews and recording, then its recording played to the file-end message.
zkv_run(COMMAND ${CMAKE_COMMAND} -S ${PREFIX}/${DOCDIR}/example -B ${WORK}/example -G ${GENERATOR}
                -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${CC}
                -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
zkv_run(COMMAND ${CMAKE_COMMAND} --build ${WORK}/example)
set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=DISPLAY
    ZKV_REGISTRY_PATH=${WORK}/example_registry ZKV_CARDSIM_BOARDS=1)
file(GLOB filters ${PREFIX}/${FILTERDIR}/*.so)
zkv_run(COMMAND ${env} ${PREFIX}/${BINDIR}/regsvr -s ${filters})
zkv_run(COMMAND ${env} ${WORK}/example/zkv_example 2 ${WORK}/example.vexa OUTPUT out)
message(STATUS "${out}")
if(NOT out MATCHES "port 0 played to the end")
    message(FATAL_ERROR "the example program did not play its recording to the end")
endif()
