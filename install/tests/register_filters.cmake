# The installed filter libraries register with the installed regsvr into a registry of their own,
# each under its installed path, and unregister again.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(GLOB filters ${PREFIX}/${FILTERDIR}/*.so)
if(NOT filters)
    message(FATAL_ERROR "no filter libraries in ${PREFIX}/${FILTERDIR}")
endif()
set(registry ${WORK}/registry)
set(regsvr ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ZKV_REGISTRY_PATH=${registry}
    ${PREFIX}/${BINDIR}/regsvr -s)
zkv_run(COMMAND ${regsvr} ${filters})

# Each library's path as the registry holds a string value: UTF-16LE, in hex digits.
file(READ ${registry} text)
string(TOUPPER "${text}" text)
foreach(filter IN LISTS filters)
    string(HEX "${filter}" hex)
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    string(TOUPPER "${hex}" hex)
    string(FIND "${text}" "${hex}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${filter} is not registered under its installed path")
    endif()
endforeach()

zkv_run(COMMAND ${regsvr} -u ${filters})
list(LENGTH filters count)
message(STATUS "${count} filter libraries registered and unregistered")
