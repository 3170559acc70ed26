# Instrumentation of the fuzz build (clang only): every target of the tree is built with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage hooks; only the
# fuzz targets link libFuzzer's main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QV_FUZZ needs clang (CC=clang CXX=clang++)")
endif()
add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
