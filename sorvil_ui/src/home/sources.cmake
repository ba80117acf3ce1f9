# The home screen and its pages, the power section, onboarding and setup.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/power_button.h ${_dir}/power_button.cpp
    ${_dir}/home.h ${_dir}/home.cpp
)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(home ${_qml})
