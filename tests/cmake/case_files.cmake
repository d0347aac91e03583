# Golden cases written as files: the nine cases re-expressed in examples/
# against their compiled twins, the update workflow, malformed files and
# duplicate names, and GOLDEN_PARTITION. A copy of the program whose project
# root is a fixture folder with a space and a quote in its path. POSIX only:
# the broken tools are bash scripts.
if(NOT WIN32)
  set(GOLDEN_CASE_FILES_ROOT "${CMAKE_BINARY_DIR}/case files/it's root")
  golden_program(golden_murl_case_files "${GOLDEN_CASE_FILES_ROOT}")
  foreach(group IN ITEMS twins workflow errors partition)
    golden_add_python_test(NAME case_files.${group} SCRIPT case_files/case_files_test.py
      ARGS ${group} "$<TARGET_FILE:golden_murl_case_files>" "${GOLDEN_CASE_FILES_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl"
        "${CMAKE_SOURCE_DIR}/examples/cases")
    set_tests_properties(case_files.${group} PROPERTIES RESOURCE_LOCK golden_case_files_root
      TIMEOUT 300)
  endforeach()
endif()
