# Unit tests of the desktop backend (recording fakes, temporary folders, no outside programs)
# and its end-to-end tests against the real filter on a private sound server.
set(_dt ${CMAKE_CURRENT_SOURCE_DIR}/tests)
sorvil_test(NAME desktop_backend_test LABEL unit
    SOURCES ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/test_main.cpp
            ${_dt}/engine_test.cpp ${_dt}/linux_engine_test.cpp ${_dt}/fix_notes_test.cpp
            ${_dt}/open_refresh_test.cpp ${_dt}/operations_test.cpp
    LIBS desktop_backend sorvil_common)
target_include_directories(desktop_backend_test PRIVATE ${_dt} ${CMAKE_SOURCE_DIR}/sorvil_ui/tests)

# The blur driver against a scriptable stand-in for the helper, with its durations scaled down.
add_executable(blur_standin ${_dt}/blur_standin.cpp)
sorvil_warnings(blur_standin)
sorvil_test(NAME blur_driver_test LABEL unit
    SOURCES ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/test_main.cpp ${_dt}/blur_driver_test.cpp
    LIBS desktop_backend sorvil_common DEPENDS blur_standin)
target_include_directories(blur_driver_test PRIVATE ${_dt} ${CMAKE_SOURCE_DIR}/sorvil_ui/tests)
target_compile_definitions(blur_driver_test PRIVATE
    BLUR_STANDIN="$<TARGET_FILE:blur_standin>")

# One run on PulseAudio and one on PipeWire (desktop_backend_e2e_pulseaudio, _pipewire).
add_executable(desktop_backend_e2e ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/test_main.cpp
               ${_dt}/desktop_e2e_test.cpp)
target_link_libraries(desktop_backend_e2e PRIVATE GTest::gtest desktop_backend
                      sorvil_filter_pulse_fixture)
target_include_directories(desktop_backend_e2e PRIVATE ${_dt} ${CMAKE_SOURCE_DIR}/sorvil_ui/tests
                           ${CMAKE_SOURCE_DIR}/filter/tests)
sorvil_warnings(desktop_backend_e2e)
add_dependencies(desktop_backend_e2e sorvil-filter sorvil_models)
filter_sound_test(NAME desktop_backend_e2e COMMAND desktop_backend_e2e TIMEOUT 300)

# The settings page and the mistake notes card over the real desktop backend (which may start
# its own helpers), in an offscreen window.
sorvil_test(NAME desktop_settings_view_test LABEL e2e
    SOURCES ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/shell/gui_main.cpp ${_dt}/desktop_worship_test.cpp
            ${_dt}/desktop_notes_view_test.cpp
    LIBS desktop_backend shell_harness
    ENV QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software)
target_include_directories(desktop_settings_view_test PRIVATE ${_dt} ${CMAKE_SOURCE_DIR}/sorvil_ui/tests)

# The backend driving the real blur helper (with the colour-keyed models of the engine folder) on
# a private Xvfb, with root captures of what the user sees.
if(TARGET sorvil-blur)
    sorvil_test(NAME desktop_blur_e2e LABEL e2e TIMEOUT 600
        SOURCES ${_dt}/desktop_blur_e2e_test.cpp
        LIBS desktop_backend sorvil_common DEPENDS sorvil-blur blur_xroot sorvil_models)
    target_include_directories(desktop_blur_e2e PRIVATE ${_dt} ${CMAKE_SOURCE_DIR}/sorvil_ui/tests)
    target_compile_definitions(desktop_blur_e2e PRIVATE BLUR_XROOT="$<TARGET_FILE:blur_xroot>")
endif()
