# `quorvantis serve` through a real HTTP client (Debian's python3, http.client). The
# browser tests are a stage of scripts/test (scripts/test.d/60-serve-browser.sh).
# Builds without the tool (Windows) or without `serve` (QV_WITH_SERVE=OFF) have none.
if(NOT TARGET quorvantis_cli OR NOT QV_WITH_SERVE)
  return()
endif()
find_program(QV_SERVE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME serve.api COMMAND ${QV_SERVE_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/api_test.py
                                $<TARGET_FILE:quorvantis_cli>)
set_tests_properties(serve.api PROPERTIES TIMEOUT 300)
