# The golden workflow against the whole program: updating golden files and
# the settings file of each home. A copy of the program whose project root
# is a fixture folder under the build tree, with a quote, a JSON injection
# and a ";" in its path: none of them may break settings.json, the build's
# configuration or the paths the program shows. POSIX only: the fake tools
# are bash scripts, and Windows paths cannot hold a quote.
if(NOT WIN32)
  set(GOLDEN_WORKFLOW_ROOT "${CMAKE_BINARY_DIR}/workflow/x\",\"EVIL\":\"1;root")
  golden_program(golden_murl_workflow "${GOLDEN_WORKFLOW_ROOT}")
  foreach(script IN ITEMS update settings)
    golden_add_python_test(NAME workflow.${script} SCRIPT workflow/${script}_test.py ARGS
        "$<TARGET_FILE:golden_murl_workflow>" "${GOLDEN_WORKFLOW_ROOT}"
        "$<TARGET_FILE:murl>" "${CMAKE_SOURCE_DIR}/tests/golden/murl")
    # Both lay out the same fixture root.
    set_tests_properties(workflow.${script} PROPERTIES RESOURCE_LOCK golden_workflow_root
      TIMEOUT 300)
  endforeach()

  # ./run's shared shell functions, with a fake cmake where a build is meant.
  golden_add_python_test(NAME workflow.scripts SCRIPT workflow/scripts_test.py ARGS
      "${CMAKE_SOURCE_DIR}")
  set_tests_properties(workflow.scripts PROPERTIES TIMEOUT 120)
endif()
