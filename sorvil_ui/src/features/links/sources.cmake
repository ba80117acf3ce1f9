# The links page: its view model and its QML.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/links_model.h ${_dir}/links_model.cpp
)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(links ${_qml})
