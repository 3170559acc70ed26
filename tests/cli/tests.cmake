add_test(NAME cli.end_to_end COMMAND ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:quorvantis_cli>)
set_tests_properties(cli.end_to_end PROPERTIES TIMEOUT 600)

# The batch runner through the shared library, as the tool and the Python module use it.
qv_test_folder(cli quorvantis)

# A build that leaves a part of the tool out (QV_WITH_GIS, QV_WITH_SERVE): its commands fail.
if(NOT QV_WITH_GIS OR NOT QV_WITH_SERVE)
  add_test(NAME cli.left_out_parts
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/left_out_test.sh $<TARGET_FILE:quorvantis_cli>
                   $<BOOL:${QV_WITH_GIS}> $<BOOL:${QV_WITH_SERVE}>)
endif()
