# The measured load run of the reliability suite (not a CTest test: tests/reliability/load.sh
# runs it and docs/reliability.md reports it).
add_executable(reliability_load ${CMAKE_CURRENT_LIST_DIR}/load_main.cpp)
target_include_directories(reliability_load PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(reliability_load PRIVATE quorvantis SQLite::SQLite3 Threads::Threads
                                               qv_warnings)
target_compile_definitions(reliability_load PRIVATE QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
set_target_properties(reliability_load PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")
