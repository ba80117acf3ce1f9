# The protection lock: PIN records, clocks, the core and the gate (app logic), and the card and
# PIN dialog (views, added with the shell).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)

set(_protect_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/protection)
target_sources(app PRIVATE
    ${_protect_dir}/pin_record.h ${_protect_dir}/pin_record.cpp
    ${_protect_dir}/protection_clock.h ${_protect_dir}/protection_clock.cpp
    ${_protect_dir}/protection_core.h ${_protect_dir}/protection_core.cpp
    ${_protect_dir}/protection_gate.h ${_protect_dir}/protection_gate.cpp
    ${_protect_dir}/protection_setup.h ${_protect_dir}/protection_setup.cpp
)
target_include_directories(app PUBLIC ${_protect_dir})
target_link_libraries(app PRIVATE OpenSSL::Crypto)

set(_protect_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests/protection)
sorvil_test(NAME protection_core_test LABEL unit
    SOURCES tests/test_main.cpp ${_protect_tests}/pin_record_test.cpp
            ${_protect_tests}/protection_core_test.cpp ${_protect_tests}/protection_gate_test.cpp
    LIBS app sorvil_common OpenSSL::Crypto)
target_include_directories(protection_core_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)

sorvil_benchmark(protection_pin_bench SOURCES ${_protect_tests}/pin_bench.cpp
    LIBS app OpenSSL::Crypto)
