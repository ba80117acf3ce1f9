# The prayer-times card with its dialogs, SMS reply and tones sections.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/worship_info.h ${_dir}/worship_info.cpp
    ${_dir}/worship_dialogs.h ${_dir}/worship_dialogs.cpp
    ${_dir}/worship_ask.h ${_dir}/worship_ask.cpp
    ${_dir}/worship_card.h ${_dir}/worship_card.cpp
)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(worship ${_qml})

# The card, its flows and its dialogs over a scripted prayer-times service.
sorvil_test(NAME worship_card_test LABEL unit
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/gui_main.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/worship/worship_test.cpp
    LIBS app shell_harness
    ENV QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
        SORVIL_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots)
