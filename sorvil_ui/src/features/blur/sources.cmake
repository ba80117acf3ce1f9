# The screen page's blur controls: the view decisions, their model and their QML.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/blur_view.h ${_dir}/blur_view.cpp
    ${_dir}/blur_model.h ${_dir}/blur_model.cpp
)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(blur ${_qml})
