# The true area and the region picture: test_report links the core and the command-line
# tool's drawing code (cairo); the shell test drives the tool itself. Builds without the
# tool (Windows) have no pictures to test.
if(NOT TARGET quorvantis_cli)
  return()
endif()
pkg_check_modules(QV_REPORT_CAIRO REQUIRED IMPORTED_TARGET cairo)
qv_test_folder(report quorvantis_core SQLite::SQLite3 PkgConfig::QV_REPORT_CAIRO)
target_sources(test_report PRIVATE ${PROJECT_SOURCE_DIR}/cli/report.cpp
                                   ${PROJECT_SOURCE_DIR}/cli/sheet_canvas.cpp
                                   ${PROJECT_SOURCE_DIR}/cli/sheet_layout.cpp)
target_include_directories(test_report PRIVATE ${PROJECT_SOURCE_DIR}/cli)

# Debian's interpreter, for its XML and JSON parsers; poppler's tools (poppler-utils) read
# the PDF back: its text, its pages and its fonts.
find_program(QV_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(QV_PDFTOTEXT pdftotext REQUIRED)
add_test(NAME report.cli COMMAND ${CMAKE_CURRENT_LIST_DIR}/report_cli_test.sh
                                 $<TARGET_FILE:quorvantis_cli> ${QV_SYSTEM_PYTHON3} ${QV_PDFTOTEXT})
set_tests_properties(report.cli PROPERTIES TIMEOUT 300)
