# Compares the functions a shared library exports with those its public headers declare.
# Run as a test: cmake -DNM=<nm> -DLIBRARY=<lib> -DHEADERS=<h1;h2> -DPATTERN=<regex> -P this.
# Every exported symbol matching PATTERN must be declared with ZKV_EXPORT in one of HEADERS,
# every such declaration matching PATTERN must be exported, and nothing else may be exported (no
# C++ symbol: the library's dynamic table is its C interface alone).
foreach(var NM LIBRARY HEADERS PATTERN)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "check_exports: ${var} not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out
                RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "check_exports: ${NM} failed on ${LIBRARY}")
endif()
set(exported "")
set(stray "")
string(REPLACE "\n" ";" nm_lines "${nm_out}")
foreach(line IN LISTS nm_lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
        set(symbol "${CMAKE_MATCH_1}")
        if(symbol MATCHES "^(${PATTERN})$" AND line MATCHES " [TW] ")
            list(APPEND exported "${symbol}")
        elseif(NOT symbol MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
            # A C++ symbol (_Z...), a variable or another name that no public header declares.
            list(APPEND stray "${symbol}")
        endif()
    endif()
endforeach()

set(declared "")
foreach(header IN LISTS HEADERS)
    file(READ ${header} text)
    string(REGEX MATCHALL "ZKV_EXPORT[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(" decls "${text}")
    foreach(decl IN LISTS decls)
        string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*)\\($" "\\1" name "${decl}")
        if(name MATCHES "^(${PATTERN})$")
            list(APPEND declared "${name}")
        endif()
    endforeach()
endforeach()

list(REMOVE_DUPLICATES exported)
list(REMOVE_DUPLICATES declared)
set(undeclared ${exported})
list(REMOVE_ITEM undeclared ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
list(LENGTH exported n_exported)
if(undeclared OR missing OR stray OR n_exported EQUAL 0)
    message(FATAL_ERROR "check_exports: ${LIBRARY}\n  exported but not declared: ${undeclared}\n"
                        "  declared but not exported: ${missing}\n"
                        "  exported outside the C interface: ${stray}\n  exported: ${n_exported}")
endif()
message(STATUS "check_exports: ${n_exported} exports of ${LIBRARY} match the headers")
