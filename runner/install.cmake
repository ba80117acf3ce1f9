# `cmake --install BUILD --prefix P`: the app folder P/lib/sorvil holds the program, its
# libraries in lib/, the sound filter with its models in engine/ (the backend finds them
# there), and licences/; P/bin/sorvil_desktop links to the program; the desktop file and the
# icons go to P/share.
include(GNUInstallDirs)
set(_appdir ${CMAKE_INSTALL_LIBDIR}/sorvil)

set_target_properties(sorvil_desktop PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
set_target_properties(app PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS sorvil_desktop RUNTIME DESTINATION ${_appdir})
install(TARGETS app LIBRARY DESTINATION ${_appdir}/lib)
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK ../${_appdir}/sorvil_desktop
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sorvil_desktop\" SYMBOLIC)")

foreach(_program sorvil-filter sorvil-blur kd-process)
    if(TARGET ${_program})
        set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
        install(TARGETS ${_program} RUNTIME DESTINATION ${_appdir}/engine)
    endif()
endforeach()
install(FILES ${SORVIL_LIB_DIR}/libonnxruntime.so.1 DESTINATION ${_appdir}/lib)
install(DIRECTORY ${SORVIL_MODELS_DIR}/ DESTINATION ${_appdir}/engine/models)
# The licence texts of what the install carries of its own (the ONNX Runtime library), under
# the names the licences screen lists them by.
set(_ort_package ${SORVIL_ORT_ROOT}/..)
install(FILES ${_ort_package}/LICENSE DESTINATION ${_appdir}/licences
        RENAME onnxruntime-LICENSE.txt)
install(FILES ${_ort_package}/ThirdPartyNotices.txt DESTINATION ${_appdir}/licences
        RENAME onnxruntime-ThirdPartyNotices.txt)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/data/sorvil.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${SORVIL_ICONS_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
