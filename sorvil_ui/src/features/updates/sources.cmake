# The update and move cards: pure views over the feature maps "update" and "move".
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE ${_dir}/update_view.h ${_dir}/update_view.cpp)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(updates ${_qml})
