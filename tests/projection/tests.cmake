# The rebuilt strings that the zone-crossing fixture holds (see data/make_zone_crossing.sh).
target_compile_definitions(test_projection
  PRIVATE QV_PROJECTION_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
