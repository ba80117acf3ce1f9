# The feature screens: each folder below adds itself with its own sources.cmake.
file(GLOB _feature_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/sources.cmake)
foreach(_feature ${_feature_sources})
    include(${_feature})
endforeach()
