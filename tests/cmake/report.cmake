# The JSON and JUnit reports as the programs that read them see them: a
# sample writer fed hostile texts, checked by Python's json module and by
# xmllint against the JUnit schema kept beside the clone.
add_executable(report_samples "${CMAKE_SOURCE_DIR}/tests/report/report_samples.cpp")
target_link_libraries(report_samples PRIVATE runner)

find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME report_consumers
         COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/report/check_consumers.py"
                 "${CMAKE_SOURCE_DIR}/../shared/fixtures/junit-10.xsd"
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:report_samples>)
