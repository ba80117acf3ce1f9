# The keep-singing switch of the filter page.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE ${_dir}/singing_option.h ${_dir}/singing_option.cpp)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(singing ${_qml})
