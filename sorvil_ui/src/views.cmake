# The views above src/state, one folder per layer or feature, each adding its own files to `app`
# from <folder>/sources.cmake: shell (app object, theme, shared view parts), then home, protection
# and features (each may use shell and state), then root (type registration, root view, preview).
# Then the preview program and the shell's tests.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 DBus Test)
target_link_libraries(app PUBLIC Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2 Qt6::DBus)

# Every folder's QML lands in one resource directory, qrc:/sorvil/qml/<Name>.qml, so that views
# use each other by name without imports: QML file names are unique across the folders.
function(sorvil_app_qml folder)
    set(_aliased)
    foreach(file ${ARGN})
        get_filename_component(_name ${file} NAME)
        set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS qml/${_name})
        list(APPEND _aliased ${file})
    endforeach()
    if(_aliased)
        qt_add_resources(app sorvil_${folder}_qml PREFIX /sorvil FILES ${_aliased})
    endif()
endfunction()

foreach(_folder shell home protection features root)
    include(${CMAKE_CURRENT_LIST_DIR}/${_folder}/sources.cmake OPTIONAL)
endforeach()

add_executable(sorvil_preview ${CMAKE_CURRENT_LIST_DIR}/root/preview_main.cpp)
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

sorvil_test(NAME blur_page_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/blur_page_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

sorvil_test(NAME fix_apps_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/fix_apps_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

sorvil_test(NAME fix_notes_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/fix_notes_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

sorvil_test(NAME links_page_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/links_page_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

# Every language on the main screens: no text cut or outside its box; screenshots of each.
sorvil_test(NAME shell_texts_fit_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/texts_fit_test.cpp
    LIBS app shell_harness ENV ${_shell_env})

sorvil_benchmark(shell_publish_bench SOURCES ${_shell_tests}/publish_bench.cpp
    LIBS app shell_harness)

# Starts a private dbus-daemon in a temporary folder and stops it by its process id.
sorvil_test(NAME shell_portal_test LABEL e2e SOURCES ${_shell_tests}/portal_test.cpp
    LIBS app Qt6::Test)
set_target_properties(shell_portal_test PROPERTIES AUTOMOC ON)

sorvil_test(NAME update_card_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/update_card_test.cpp
    LIBS app shell_harness ENV ${_shell_env})
sorvil_test(NAME licences_test LABEL unit
    SOURCES ${_shell_tests}/gui_main.cpp ${_shell_tests}/licences_test.cpp
    LIBS app shell_harness ENV ${_shell_env})
