# The layers' coordinate reference systems, checked against PROJ's database (projinfo).
add_test(NAME crs.layers COMMAND ${CMAKE_CURRENT_LIST_DIR}/crs_test.sh $<TARGET_FILE:quorvantis_cli>)
set_tests_properties(crs.layers PROPERTIES TIMEOUT 120)
