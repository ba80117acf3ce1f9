# The app object, action runner, notices, theme, motion, system preferences, texts and the
# shared view parts.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE
    ${_dir}/theme.h ${_dir}/theme.cpp
    ${_dir}/motion.h
    ${_dir}/system_prefs.h ${_dir}/system_prefs.cpp
    ${_dir}/widgets.h ${_dir}/widgets.cpp
    ${_dir}/notice_host.h ${_dir}/notice_host.cpp
    ${_dir}/texts_source.h ${_dir}/texts_source.cpp ${_dir}/catalogue_texts.h
    ${_dir}/shell_texts.h ${_dir}/shell_texts.cpp
    ${_dir}/action.h ${_dir}/action.cpp
    ${_dir}/app.h ${_dir}/app.cpp
    ${_dir}/method_channel.h ${_dir}/method_channel.cpp
    ${_dir}/tray_bridge.h ${_dir}/tray_bridge.cpp
    ${_dir}/qml_edge.h ${_dir}/qml_edge.cpp
)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(shell ${_qml})
