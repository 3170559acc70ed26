# `quorvantis serve`: HTTP from Debian's cpp-httplib, and the page (this folder) built into
# the binary by embed.cmake.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
if(NOT HTTPLIB_FOUND)
  message(FATAL_ERROR "QV_WITH_SERVE: cpp-httplib's development files (Debian: "
                      "libcpp-httplib-dev) were not found; install them, or configure with "
                      "-DQV_WITH_SERVE=OFF for a tool without serve")
endif()
set(QV_PAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/serve_page)
set(QV_PAGE_FILES index.html page.js page.css)
list(TRANSFORM QV_PAGE_FILES PREPEND ${QV_PAGE_DIR}/ OUTPUT_VARIABLE QV_PAGE_PATHS)
list(JOIN QV_PAGE_FILES "," QV_PAGE_FILE_LIST)
set(QV_PAGE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/serve_page_data.cpp)
add_custom_command(OUTPUT ${QV_PAGE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDIR=${QV_PAGE_DIR} -DFILES=${QV_PAGE_FILE_LIST}
          -DOUTPUT=${QV_PAGE_SOURCE} -P ${QV_PAGE_DIR}/embed.cmake
  DEPENDS ${QV_PAGE_PATHS} ${QV_PAGE_DIR}/embed.cmake
  VERBATIM
  COMMENT "Building the page of quorvantis serve into the binary")
target_sources(quorvantis_cli PRIVATE ${QV_PAGE_SOURCE})
target_include_directories(quorvantis_cli PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvantis_cli PRIVATE PkgConfig::HTTPLIB)
