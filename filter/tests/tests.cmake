# Tests of the platform layer and the core. Included by filter/CMakeLists.txt.
sorvil_test(NAME filter_sessions_test LABEL unit
    SOURCES tests/sessions_test.cpp tests/test_dir.cpp
    LIBS sorvil_filter_core sorvil_filter_platform_fake)
sorvil_test(NAME filter_files_test LABEL unit
    SOURCES tests/files_test.cpp tests/test_dir.cpp
    LIBS sorvil_filter_core sorvil_filter_platform_fake)
# The settings reader against the app's own writer, and the corpus of settings files that the
# app's reader is held to as well.
sorvil_test(NAME filter_settings_app_test LABEL unit
    SOURCES tests/settings_diff_test.cpp
    LIBS sorvil_filter_core app)
target_compile_definitions(filter_settings_app_test PRIVATE
    SORVIL_SETTINGS_CORPUS="${CMAKE_CURRENT_SOURCE_DIR}/tests/data/settings_corpus")
sorvil_test(NAME filter_platform_test LABEL unit
    SOURCES tests/platform_test.cpp tests/test_dir.cpp
    LIBS sorvil_filter_core sorvil_filter_platform_fake)

# Against a real private sound server. The fixture (tests/pulse_fixture.h) is shared with the
# program's own end-to-end tests.
add_library(sorvil_filter_pulse_fixture STATIC tests/pulse_fixture.cpp tests/test_dir.cpp)
target_link_libraries(sorvil_filter_pulse_fixture PUBLIC sorvil_filter_platform)
sorvil_warnings(sorvil_filter_pulse_fixture)
add_executable(filter_layer_helper tests/layer_helper.cpp)
target_link_libraries(filter_layer_helper PRIVATE sorvil_filter_core)
sorvil_warnings(filter_layer_helper)

# filter_sound_test(NAME name COMMAND program args... [TIMEOUT s] [ENV a=b...]): one e2e test on
# PulseAudio (name_pulseaudio) and one on PipeWire (name_pipewire). They play and record real-time
# streams against deadlines of a few tens of milliseconds, so no two of them run at once: each
# takes the sorvil_realtime_sound lock.
function(filter_sound_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;ENV" ${ARGN})
    foreach(_server pulseaudio pipewire)
        add_test(NAME ${T_NAME}_${_server} COMMAND ${T_COMMAND})
        set_tests_properties(${T_NAME}_${_server} PROPERTIES LABELS e2e TIMEOUT ${T_TIMEOUT}
            RESOURCE_LOCK sorvil_realtime_sound
            ENVIRONMENT "SORVIL_SOUND_SERVER=${_server};SORVIL_BUILD_DIR=${CMAKE_BINARY_DIR};SORVIL_SOURCE_DIR=${CMAKE_SOURCE_DIR};SORVIL_TEST_MODELS_DIR=${SORVIL_TEST_MODELS_DIR};SORVIL_ENGINE_DIR=${SORVIL_ENGINE_DIR};${T_ENV}")
    endforeach()
endfunction()

add_executable(filter_pulse_e2e tests/pulse_e2e_test.cpp)
target_link_libraries(filter_pulse_e2e PRIVATE GTest::gtest GTest::gmock GTest::gtest_main
                      sorvil_filter_core sorvil_filter_pulse_fixture)
sorvil_warnings(filter_pulse_e2e)
add_dependencies(filter_pulse_e2e filter_layer_helper)
filter_sound_test(NAME filter_pulse_e2e COMMAND filter_pulse_e2e TIMEOUT 240
    ENV SORVIL_LAYER_HELPER=$<TARGET_FILE:filter_layer_helper>)
sorvil_test(NAME filter_process_e2e LABEL e2e TIMEOUT 120
    SOURCES tests/process_e2e_test.cpp
    LIBS sorvil_filter_core sorvil_filter_pulse_fixture
    DEPENDS filter_layer_helper
    ENV SORVIL_LAYER_HELPER=$<TARGET_FILE:filter_layer_helper>)
