# Every installed header compiles on its own against the installed include folder alone: as C++,
# and as strict C11 where it holds no C++ (a header that includes a C++ standard header is C++).
# Each is followed by a declaration, as an empty translation unit is not strict C.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(GLOB headers RELATIVE ${PREFIX}/${INCLUDEDIR}/zkv ${PREFIX}/${INCLUDEDIR}/zkv/*.h)
if(NOT headers)
    message(FATAL_ERROR "no headers installed in ${PREFIX}/${INCLUDEDIR}/zkv")
endif()
set(warnings -Wall -Wextra -Werror -pedantic)
foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} stem)
    file(WRITE ${WORK}/${stem}.cpp "#include \"zkv/${header}\"\ntypedef int zkv_header_check;\n")
    zkv_run(COMMAND ${CXX} -std=c++20 ${warnings} -fsyntax-only -I${PREFIX}/${INCLUDEDIR}
                    ${WORK}/${stem}.cpp)
    file(STRINGS ${PREFIX}/${INCLUDEDIR}/zkv/${header} cxx_includes REGEX "^#include <[a-z_]+>")
    if(NOT cxx_includes)
        file(WRITE ${WORK}/${stem}.c "#include \"zkv/${header}\"\ntypedef int zkv_header_check;\n")
        zkv_run(COMMAND ${CC} -std=c11 ${warnings} -fsyntax-only -I${PREFIX}/${INCLUDEDIR}
                        ${WORK}/${stem}.c)
        list(APPEND c_headers ${header})
    endif()
endforeach()
message(STATUS "as C++: ${headers}\nas C too: ${c_headers}")
