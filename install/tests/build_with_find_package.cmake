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
