# Fuzz targets and sanitizer builds.
#
# A fuzz target is `<library>/fuzz/<name>.cpp` defining LLVMFuzzerTestOneInput, with its seed
# corpus in `<library>/fuzz/corpus/<name>/`; one line in the library's CMakeLists adds it:
#     kestrovan_fuzz(<name> LIBS <libraries> [SOURCES <more sources>] [INCLUDES <folders>]
#                    [WORKERS <processes>] [JSON])
# In a normal build the target is a replay program over its seeds, run as a unit test. With
# -DKESTROVAN_FUZZ=ON (clang) it is a libFuzzer binary under ASan + UBSan, built by the
# `fuzzers` target and run by `make fuzz`. WORKERS n gives a target whose every input is
# costly n processes over one corpus in those runs. JSON marks a reader of JSON lines: its
# runs take inputs up to the bridge's line limit and the JSON dictionary (fuzz/json.dict),
# so that they reach deeply nested values.

option(KESTROVAN_FUZZ "Build the fuzz targets with libFuzzer, ASan and UBSan (clang)" OFF)
# "address" (ASan + UBSan) or "thread" (TSan) for the whole tree.
set(KESTROVAN_SANITIZE "" CACHE STRING "Sanitizer for the whole tree: address or thread")

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Asio's configuration does not see clang's coroutine support with libstdc++.
    add_compile_definitions(ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE)
endif()

set(kestrovan_sanitizers)
if(KESTROVAN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KESTROVAN_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    set(kestrovan_sanitizers address,undefined)
    add_compile_options(-fsanitize=fuzzer-no-link)
elseif(KESTROVAN_SANITIZE STREQUAL "address")
    set(kestrovan_sanitizers address,undefined)
elseif(KESTROVAN_SANITIZE STREQUAL "thread")
    set(kestrovan_sanitizers thread)
    # ThreadSanitizer does not model fences (g++ warns at each). Asio's fenced blocks only
    # repeat the ordering its scheduler's locks already give, which the sanitizer sees.
    add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
elseif(NOT KESTROVAN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KESTROVAN_SANITIZE is address or thread, not ${KESTROVAN_SANITIZE}")
endif()
if(kestrovan_sanitizers)
    add_compile_options(-fsanitize=${kestrovan_sanitizers} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${kestrovan_sanitizers})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # clang 14's function check misfires on calls through pointers into code built with
        # coverage instrumentation (the known-hosts reader's callbacks).
        add_compile_options(-fno-sanitize=function)
    endif()
endif()

add_custom_target(fuzzers)
if(NOT KESTROVAN_FUZZ)
    # Built once: every replay program links the same main.
    add_library(kestrovan_fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
endif()
set(KESTROVAN_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${KESTROVAN_FUZZ_LIST} "")

function(kestrovan_fuzz name)
    cmake_parse_arguments(F "JSON" "WORKERS" "LIBS;SOURCES;INCLUDES" ${ARGN})
    if(NOT F_WORKERS)
        set(F_WORKERS 1)
    endif()
    set(target fuzz_${name})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.cpp ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    list(TRANSFORM F_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    target_include_directories(${target} PRIVATE ${F_INCLUDES})
    add_dependencies(fuzzers ${target})
    if(KESTROVAN_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        # One line per target for scripts/fuzz.sh: name, binary, seed corpus, processes,
        # longest input (0: libFuzzer's choice) and dictionary (-: none).
        set(max_len 0)
        set(dict -)
        if(F_JSON)
            set(max_len 524288)
            set(dict ${CMAKE_SOURCE_DIR}/fuzz/json.dict)
        endif()
        file(APPEND ${KESTROVAN_FUZZ_LIST} "${name} ${CMAKE_CURRENT_BINARY_DIR}/${target} "
             "${corpus} ${F_WORKERS} ${max_len} ${dict}\n")
    else()
        target_link_libraries(${target} PRIVATE kestrovan_fuzz_replay)
        add_test(NAME fuzz_replay_${name} COMMAND ${target} ${corpus})
        set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS unit)
    endif()
endfunction()
