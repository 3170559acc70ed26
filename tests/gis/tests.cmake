# Regions into GIS files and back: the tool's export and encode, checked with GDAL's
# ogrinfo and ogr2ogr and GeographicLib's Planimeter. Builds without the tool (Windows) or
# without its GIS support (QV_WITH_GIS=OFF; tests/cli/left_out_test.sh) have nothing to test
# here.
if(NOT TARGET quorvantis_cli OR NOT QV_WITH_GIS)
  return()
endif()
find_program(QV_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME gis.round_trips COMMAND ${CMAKE_CURRENT_LIST_DIR}/gis_test.sh
                                      $<TARGET_FILE:quorvantis_cli> ${QV_SYSTEM_PYTHON3})
set_tests_properties(gis.round_trips PROPERTIES TIMEOUT 300)
