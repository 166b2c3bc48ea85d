# The files of src/telemetry/, one line a file: its part of brackwen_core, its
# tests and their data. Included from the top CMakeLists.txt.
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

# The tests of one target's behaviour.
if(WIN32)
else()
  list(APPEND BRACKWEN_TEST_SOURCES
    src/telemetry/nvidia_smi_posix_test.cpp
  )
endif()

# Real output of the GPU query from real rigs (SOURCES.txt names each capture).
list(APPEND BRACKWEN_TEST_DATA
  src/telemetry/testdata/real-nvidia-smi/SOURCES.txt
  src/telemetry/testdata/real-nvidia-smi/linux-2080super-470.256.02-idle.csv
  src/telemetry/testdata/real-nvidia-smi/linux-2080super-595.71.05-load.csv
  src/telemetry/testdata/real-nvidia-smi/linux-2080super-610.57.04-idle.csv
  src/telemetry/testdata/real-nvidia-smi/linux-4080super-595.71.05-load.csv
  src/telemetry/testdata/real-nvidia-smi/linux-gb10-580.173.02-idle.csv
  src/telemetry/testdata/real-nvidia-smi/linux-h200-mig-590.48.01-idle.csv
  src/telemetry/testdata/real-nvidia-smi/linux-h200-mig-590.48.01-load.csv
  src/telemetry/testdata/real-nvidia-smi/linux-l40s-595.80-idle.csv
  src/telemetry/testdata/real-nvidia-smi/windows-2080super-591.86-load.csv
)
