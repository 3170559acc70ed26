# qv_warnings, linked PRIVATE by every target of this tree (the engine's too): the warnings
# we hold our code to, and reproducible floating point. The warnings are errors when
# QV_WERROR is on, which it is by default only where this tree is the top-level project:
# a build that adds it as a subproject gets the warnings, not the errors.
include_guard(GLOBAL)

option(QV_WERROR "Treat warnings in this project's own targets as errors" ${PROJECT_IS_TOP_LEVEL})

add_library(qv_warnings INTERFACE)
target_compile_options(qv_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>
  $<$<AND:$<BOOL:${QV_WERROR}>,$<COMPILE_LANGUAGE:C,CXX>>:-Werror>
  -ffp-contract=off)
