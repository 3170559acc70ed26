add_test(NAME cli.end_to_end COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:quorvantis_cli>)
set_tests_properties(cli.end_to_end PROPERTIES TIMEOUT 600)

# The batch runner through the shared library, as the tool and the Python module use it.
qv_test_folder(cli quorvantis)
