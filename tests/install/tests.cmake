# The install and the packages consumers find it by (tests/install/install_test.sh).
add_test(NAME install.consumers COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install.consumers PROPERTIES TIMEOUT 300)
