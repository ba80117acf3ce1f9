# The app shell: theme, shared view parts, root view, home screen and onboarding (C++ view models
# and QML views), the preview program and the shell's tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 DBus Test)

set(_shell_dir ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_sources(app PRIVATE
    ${_shell_dir}/theme.h ${_shell_dir}/theme.cpp
    ${_shell_dir}/motion.h
    ${_shell_dir}/system_prefs.h ${_shell_dir}/system_prefs.cpp
    ${_shell_dir}/widgets.h ${_shell_dir}/widgets.cpp
    ${_shell_dir}/power_button.h ${_shell_dir}/power_button.cpp
    ${_shell_dir}/notice_host.h ${_shell_dir}/notice_host.cpp
    ${_shell_dir}/texts_source.h ${_shell_dir}/texts_source.cpp ${_shell_dir}/catalogue_texts.h
    ${_shell_dir}/shell_texts.h ${_shell_dir}/shell_texts.cpp
    ${_shell_dir}/action.h ${_shell_dir}/action.cpp
    ${_shell_dir}/app.h ${_shell_dir}/app.cpp
    ${_shell_dir}/home.h ${_shell_dir}/home.cpp
    ${_shell_dir}/shell.h ${_shell_dir}/shell.cpp
)
target_link_libraries(app PUBLIC Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 Qt6::DBus)

file(GLOB _shell_qml CONFIGURE_DEPENDS ${_shell_dir}/qml/*.qml)
qt_add_resources(app sorvil_shell_qml PREFIX /sorvil BASE ${_shell_dir} FILES
    ${_shell_qml})

add_executable(sorvil_preview ${_shell_dir}/preview_main.cpp)
target_link_libraries(sorvil_preview PRIVATE app)
set_target_properties(sorvil_preview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SORVIL_BIN_DIR})
sorvil_warnings(sorvil_preview)

# The harness opens views in an offscreen window over MemoryBackend.
set(_shell_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell)
add_library(shell_harness STATIC ${_shell_tests}/harness.h ${_shell_tests}/harness.cpp)
set_target_properties(shell_harness PROPERTIES AUTOMOC ON)
target_include_directories(shell_harness PUBLIC ${_shell_tests} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(shell_harness PUBLIC app Qt6::Test GTest::gtest)
sorvil_warnings(shell_harness)

set(_shell_env QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
    SORVIL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots)
sorvil_test(NAME shell_views_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/theme_test.cpp
            ${_shell_tests}/action_test.cpp ${_shell_tests}/home_text_test.cpp
    LIBS app shell_harness ENV ${_shell_env})
sorvil_test(NAME shell_ui_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/ui_test.cpp
            ${_shell_tests}/screenshots_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

sorvil_benchmark(shell_publish_bench SOURCES ${_shell_tests}/publish_bench.cpp
    LIBS app shell_harness)

# Starts a private dbus-daemon in a temporary folder and stops it by its process id.
sorvil_test(NAME shell_portal_test LABEL e2e SOURCES ${_shell_tests}/portal_test.cpp
    LIBS app Qt6::Test)
set_target_properties(shell_portal_test PROPERTIES AUTOMOC ON)
