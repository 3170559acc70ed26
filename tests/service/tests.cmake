add_test(NAME c_abi.installed_client
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/c_abi_install.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
# The installed library is the sanitizer build's own in build-asan; the client is plain C.
set_tests_properties(c_abi.installed_client PROPERTIES LABELS no-sanitizer TIMEOUT 300)
