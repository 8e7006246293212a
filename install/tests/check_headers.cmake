# Every installed header compiles on its own against the installed include folder alone, as C99,
cmake_policy(SET CMP0057 NEW)
# C11 and C++17 (and C++20, the kit's own language), with every warning an error. Each is
# followed by a declaration, as an empty translation unit is not strict C.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(GLOB headers RELATIVE ${PREFIX}/${INCLUDEDIR}/zkv ${PREFIX}/${INCLUDEDIR}/zkv/*.h)
if(NOT headers)
    message(FATAL_ERROR "no headers installed in ${PREFIX}/${INCLUDEDIR}/zkv")
endif()
# The SDK is C: the C++ helpers and the kit's inside headers are not part of it.
foreach(inside frame_slots.h packet_reader.h dsp_firmware.h livefeed.h driver_interface.h)
    if(inside IN_LIST headers)
        message(FATAL_ERROR "zkv/${inside} is installed, but it belongs to the kit's inside")
    endif()
endforeach()
set(warnings -Wall -Wextra -Werror -pedantic)
foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} stem)
    file(WRITE ${WORK}/${stem}.c "#include \"zkv/${header}\"\ntypedef int zkv_header_check;\n")
    file(WRITE ${WORK}/${stem}.cpp "#include \"zkv/${header}\"\ntypedef int zkv_header_check;\n")
    foreach(standard c99 c11)
        zkv_run(COMMAND ${CC} -std=${standard} ${warnings} -fsyntax-only -I${PREFIX}/${INCLUDEDIR}
                        ${WORK}/${stem}.c)
    endforeach()
    foreach(standard c++17 c++20)
        zkv_run(COMMAND ${CXX} -std=${standard} ${warnings} -fsyntax-only
                        -I${PREFIX}/${INCLUDEDIR} ${WORK}/${stem}.cpp)
    endforeach()
endforeach()
# All of them in one unit, as an application includes them.
set(all "")
foreach(header IN LISTS headers)
    string(APPEND all "#include \"zkv/${header}\"\n")
endforeach()
file(WRITE ${WORK}/all.c "${all}typedef int zkv_header_check;\n")
file(WRITE ${WORK}/all.cpp "${all}typedef int zkv_header_check;\n")
zkv_run(COMMAND ${CC} -std=c99 ${warnings} -fsyntax-only -I${PREFIX}/${INCLUDEDIR} ${WORK}/all.c)
zkv_run(COMMAND ${CXX} -std=c++17 ${warnings} -fsyntax-only -I${PREFIX}/${INCLUDEDIR}
                ${WORK}/all.cpp)
list(JOIN headers " " shown)
message(STATUS "as C99, C11, C++17 and C++20, alone and together: ${shown}")
