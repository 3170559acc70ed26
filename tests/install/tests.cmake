# The install and the packages consumers find it by (tests/install/install_test.sh).
add_test(NAME install.consumers COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
# Consumers built without the sanitizer runtime cannot load an instrumented library.
set_tests_properties(install.consumers PROPERTIES LABELS no-sanitizer TIMEOUT 300)
