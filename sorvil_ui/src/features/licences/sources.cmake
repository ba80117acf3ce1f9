# The licences screen, a document's text, and the page of the components' licences.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(app PRIVATE ${_dir}/licences_model.h ${_dir}/licences_model.cpp)
file(GLOB _qml CONFIGURE_DEPENDS ${_dir}/qml/*.qml)
sorvil_app_qml(licences ${_qml})
