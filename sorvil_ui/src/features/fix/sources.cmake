# The lists of apps kept out of the sound filter and the blur, the mistake notes card and the
# hand-cover card.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE ${_dir}/fix_apps.h ${_dir}/fix_apps.cpp ${_dir}/notes_card.h
                           ${_dir}/notes_card.cpp)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(fix ${_qml})
