# The program sorvil-filter: command line, run loop and audio path on the core and platform layer.
# The rules and commands that need neither the engine nor the app sessions.
add_library(sorvil_filter_rules STATIC
    src/audio_rules.cpp
    src/capture_plan.cpp
    src/cli.cpp
    src/commands.cpp)
target_include_directories(sorvil_filter_rules PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(sorvil_filter_rules PUBLIC sorvil_filter_core)
sorvil_warnings(sorvil_filter_rules)

add_library(sorvil_filter_audio STATIC
    src/audio_path.cpp
    src/engine_host.cpp)
target_link_libraries(sorvil_filter_audio PUBLIC sorvil_filter_rules sorvil_filter_core kd_engine)
sorvil_warnings(sorvil_filter_audio)

add_library(sorvil_filter_program STATIC src/run.cpp)
target_link_libraries(sorvil_filter_program PUBLIC sorvil_filter_audio)
sorvil_warnings(sorvil_filter_program)

add_executable(sorvil-filter src/main.cpp)
target_link_libraries(sorvil-filter PRIVATE sorvil_filter_program)
sorvil_program(sorvil-filter)

include(${CMAKE_CURRENT_SOURCE_DIR}/tests/program/program_tests.cmake OPTIONAL)

sorvil_benchmark(filter_path_bench SOURCES bench/filter_path_bench.cpp
    LIBS sorvil_filter_audio sorvil_filter_platform_fake)
target_compile_definitions(filter_path_bench PRIVATE
    SORVIL_BENCH_MODEL="${SORVIL_TEST_MODELS_DIR}/bench.onnx")
sorvil_benchmark(filter_readers_bench SOURCES bench/readers_bench.cpp LIBS sorvil_filter_core)
