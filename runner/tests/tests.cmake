# Unit tables of the program's parts, and the real program under a private X server.
set(_rt ${CMAKE_CURRENT_SOURCE_DIR}/tests)
sorvil_test(NAME runner_test LABEL unit
    SOURCES ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/test_main.cpp ${_rt}/runner_test.cpp
    LIBS runner_core)
sorvil_test(NAME tray_bridge_test LABEL unit
    SOURCES ${CMAKE_SOURCE_DIR}/sorvil_ui/tests/shell/gui_main.cpp ${_rt}/tray_bridge_test.cpp
    LIBS app ENV QT_QPA_PLATFORM=offscreen)

find_package(X11 REQUIRED)
add_executable(x_close ${_rt}/x_close.cpp)
target_link_libraries(x_close PRIVATE X11::X11)
sorvil_warnings(x_close)

find_program(SORVIL_PYTHON3 python3 HINTS /usr/bin REQUIRED)
foreach(_scenario single_instance no_tray tray_menu tray_filter screenshots)
    sorvil_script_test(NAME runner_e2e_${_scenario} LABEL e2e TIMEOUT 600
        COMMAND ${SORVIL_PYTHON3} ${_rt}/runner_e2e.py ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_close>
                ${_scenario})
endforeach()

sorvil_script_test(NAME runner_install_test LABEL e2e TIMEOUT 300
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR})
