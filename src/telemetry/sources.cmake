# The files of src/telemetry/, one line a file: its part of brackwen_core and its
# tests. Included from the top CMakeLists.txt.
list(APPEND BRACKWEN_CORE_SOURCES
  src/telemetry/csv.cpp
  src/telemetry/float_text.cpp
  src/telemetry/gpu_json.cpp
  src/telemetry/gpu_output.cpp
  src/telemetry/nvidia_smi.cpp
)
list(APPEND BRACKWEN_TEST_SOURCES
  src/telemetry/csv_test.cpp
  src/telemetry/gpu_json_test.cpp
  src/telemetry/gpu_output_test.cpp
  src/telemetry/nvidia_smi_test.cpp
)
