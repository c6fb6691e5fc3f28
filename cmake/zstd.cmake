# tb_zstd, the replays' compressor: Debian's libzstd natively; for WebAssembly,
# zstd's own sources built with em++'s C compiler (tools/zstd_source fetches
# them once, from the npm package that ships them, into the build folder).
if(NOT EMSCRIPTEN)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
    add_library(tb_zstd INTERFACE)
    target_link_libraries(tb_zstd INTERFACE PkgConfig::ZSTD)
    return()
endif()

set(TEMBRILO_ZSTD_SOURCE ${CMAKE_BINARY_DIR}/zstd CACHE PATH "zstd's lib folder, for the WebAssembly build")
if(NOT EXISTS ${TEMBRILO_ZSTD_SOURCE}/zstd.h)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/zstd_source ${TEMBRILO_ZSTD_SOURCE} RESULT_VARIABLE fetched)
    if(NOT fetched EQUAL 0)
        message(FATAL_ERROR "zstd's sources could not be had for the WebAssembly build (tools/zstd_source)")
    endif()
endif()
enable_language(C)
file(GLOB TB_ZSTD_SOURCES ${TEMBRILO_ZSTD_SOURCE}/common/*.c ${TEMBRILO_ZSTD_SOURCE}/compress/*.c
     ${TEMBRILO_ZSTD_SOURCE}/decompress/*.c)
add_library(tb_zstd STATIC ${TB_ZSTD_SOURCES})
target_include_directories(tb_zstd SYSTEM PUBLIC ${TEMBRILO_ZSTD_SOURCE})
# No legacy formats.
target_compile_definitions(tb_zstd PRIVATE ZSTD_LEGACY_SUPPORT=0)
