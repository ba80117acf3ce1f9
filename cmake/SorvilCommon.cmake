# Shared build settings and helpers for every target of the project.

set(SORVIL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(SORVIL_ENGINE_DIR ${SORVIL_BIN_DIR}/engine)
set(SORVIL_MODELS_DIR ${SORVIL_ENGINE_DIR}/models)
set(SORVIL_TEST_MODELS_DIR ${CMAKE_BINARY_DIR}/test-models)
set(SORVIL_LIB_DIR ${SORVIL_BIN_DIR}/lib)
file(MAKE_DIRECTORY ${SORVIL_ENGINE_DIR} ${SORVIL_MODELS_DIR} ${SORVIL_TEST_MODELS_DIR} ${SORVIL_LIB_DIR})
set(CMAKE_BUILD_RPATH ${SORVIL_LIB_DIR})

if(SORVIL_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_compile_options(${_san})
    add_link_options(${_san})
endif()

# Warnings are errors for the project's own code. GCC 12's null-dereference analysis at -O2
# reports paths inside Qt's and the standard library's inline code (QPointer, QSharedPointer,
# std::optional after inlining) that cannot be taken, so it stays a warning there.
function(sorvil_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                           -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
                           -Wformat=2 -Wimplicit-fallthrough -Werror
                           -Wno-error=null-dereference)
endfunction()

# A program of the system: built into bin/engine beside its models.
function(sorvil_program target)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SORVIL_ENGINE_DIR})
    sorvil_warnings(${target})
endfunction()

# sorvil_test(NAME name LABEL unit|e2e SOURCES ... [LIBS ...] [TIMEOUT s] [ENV ...])
# A GoogleTest program registered with ctest as one test, run from the build tree.
function(sorvil_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV;DEPENDS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
    sorvil_warnings(${T_NAME})
    if(T_DEPENDS)
        add_dependencies(${T_NAME} ${T_DEPENDS})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "SORVIL_BUILD_DIR=${CMAKE_BINARY_DIR};SORVIL_SOURCE_DIR=${CMAKE_SOURCE_DIR};SORVIL_TEST_MODELS_DIR=${SORVIL_TEST_MODELS_DIR};SORVIL_ENGINE_DIR=${SORVIL_ENGINE_DIR};${T_ENV}")
endfunction()

# sorvil_script_test(NAME name LABEL e2e COMMAND ... [TIMEOUT s])
# A shell or Python test script registered with ctest.
function(sorvil_script_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "COMMAND;ENV" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL e2e)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 600)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT "SORVIL_BUILD_DIR=${CMAKE_BINARY_DIR};SORVIL_SOURCE_DIR=${CMAKE_SOURCE_DIR};SORVIL_TEST_MODELS_DIR=${SORVIL_TEST_MODELS_DIR};SORVIL_ENGINE_DIR=${SORVIL_ENGINE_DIR};${T_ENV}")
endfunction()

# A Google Benchmark program: built always, run by hand, never by ctest.
function(sorvil_benchmark target)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${B_SOURCES})
    target_link_libraries(${target} PRIVATE benchmark::benchmark ${B_LIBS})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/common/bench)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    sorvil_warnings(${target})
endfunction()
