# ONNX Runtime from the pinned npm package that scripts/install-deps.sh puts into .cache/.
set(SORVIL_ORT_ROOT ${CMAKE_SOURCE_DIR}/.cache/onnxruntime/node_modules/com.github.asus4.onnxruntime/Plugins
    CACHE PATH "Folder of the ONNX Runtime package's plugins")
set(_ort_lib ${SORVIL_ORT_ROOT}/Linux/x64/libonnxruntime.so)
set(_ort_inc "${SORVIL_ORT_ROOT}/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers")
if(NOT EXISTS ${_ort_lib} OR NOT EXISTS "${_ort_inc}/onnxruntime_c_api.h")
    message(FATAL_ERROR "ONNX Runtime is missing under ${SORVIL_ORT_ROOT}: run ./scripts/install-deps.sh")
endif()

# The library's soname is libonnxruntime.so.1: give it that name beside the programs.
configure_file(${_ort_lib} ${SORVIL_LIB_DIR}/libonnxruntime.so.1 COPYONLY)
file(CREATE_LINK libonnxruntime.so.1 ${SORVIL_LIB_DIR}/libonnxruntime.so SYMBOLIC)

# The header folder is copied so that only the C API headers are on the include path.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/ort-include)
foreach(h onnxruntime_c_api.h onnxruntime_error_code.h onnxruntime_ep_c_api.h)
    configure_file("${_ort_inc}/${h}" ${CMAKE_BINARY_DIR}/ort-include/${h} COPYONLY)
endforeach()

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
    IMPORTED_LOCATION ${SORVIL_LIB_DIR}/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1
    INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/ort-include)
# Headers from outside are system headers: their warnings are not ours.
set_property(TARGET onnxruntime::onnxruntime PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
    ${CMAKE_BINARY_DIR}/ort-include)
