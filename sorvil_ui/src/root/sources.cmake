# The top: registers every folder's view types with QML and opens the root view.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE ${_dir}/root_view.h ${_dir}/root_view.cpp)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(root ${_qml})
