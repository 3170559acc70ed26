# The overlap check: its table of exact cases (GeographicLib gives the areas independently),
# the command's behaviour, and agreement with a brute-force check on a generated registry.
pkg_check_modules(QV_TEST_GEOGRAPHICLIB REQUIRED IMPORTED_TARGET geographiclib)
qv_test_folder(overlaps quorvantis_core PkgConfig::QV_TEST_GEOGRAPHICLIB)

add_test(NAME overlaps_cli
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/overlaps_cli_test.sh $<TARGET_FILE:quorvantis_cli>)
# Without GIS support the GeoPackage part is left out (tests/cli/left_out_test.sh).
set_tests_properties(overlaps_cli PROPERTIES ENVIRONMENT QV_WITH_GIS=$<BOOL:${QV_WITH_GIS}>)

# The independent answer needs shapely and pyproj in the system interpreter.
find_program(QV_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QV_SYSTEM_PYTHON3)
  add_test(NAME overlaps_agreement
    COMMAND ${QV_SYSTEM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/agreement_test.py
            $<TARGET_FILE:quorvantis_cli>)
  set_tests_properties(overlaps_agreement PROPERTIES TIMEOUT 300)
endif()
