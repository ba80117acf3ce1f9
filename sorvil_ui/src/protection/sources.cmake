# The protection lock: PIN records, clocks, the core and the gate (app logic over src/state), and
# the card and PIN dialog (views).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/pin_record.h ${_dir}/pin_record.cpp
    ${_dir}/protection_clock.h ${_dir}/protection_clock.cpp
    ${_dir}/protection_core.h ${_dir}/protection_core.cpp
    ${_dir}/protection_gate.h ${_dir}/protection_gate.cpp
    ${_dir}/protection_setup.h ${_dir}/protection_setup.cpp
    ${_dir}/protect_view.h ${_dir}/protect_view.cpp
    ${_dir}/protection_ui.h ${_dir}/protection_ui.cpp
)
target_link_libraries(app PRIVATE OpenSSL::Crypto)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(protection ${_qml})

set(_protect_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/protection)
sorvil_test(NAME protection_core_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_main.cpp ${_protect_tests}/pin_record_test.cpp
            ${_protect_tests}/protection_core_test.cpp ${_protect_tests}/protection_gate_test.cpp
    LIBS app sorvil_common OpenSSL::Crypto)
target_include_directories(protection_core_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

sorvil_benchmark(protection_pin_bench SOURCES ${_protect_tests}/pin_bench.cpp
    LIBS app OpenSSL::Crypto)

# The card, the dialogs and the flows in an offscreen window over the in-memory backend.
sorvil_test(NAME protection_ui_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/gui_main.cpp
            ${_protect_tests}/protect_view_test.cpp ${_protect_tests}/protection_ui_test.cpp
    LIBS app shell_harness
    ENV QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
        SORVIL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots)
