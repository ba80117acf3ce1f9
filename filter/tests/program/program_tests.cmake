# Unit tests of the program's own code (on the fake platform) and its end-to-end tests.
set(_pt ${CMAKE_CURRENT_SOURCE_DIR}/tests/program)
sorvil_test(NAME filter_program_rules_test LABEL unit
    SOURCES ${_pt}/rules_test.cpp
    LIBS sorvil_filter_rules)
sorvil_test(NAME filter_program_commands_test LABEL unit
    SOURCES ${_pt}/commands_test.cpp
    LIBS sorvil_filter_rules sorvil_filter_platform_fake)
sorvil_test(NAME filter_program_audio_test LABEL unit
    SOURCES ${_pt}/audio_path_test.cpp
    LIBS sorvil_filter_audio sorvil_filter_platform_fake)
sorvil_test(NAME filter_program_run_test LABEL unit
    SOURCES ${_pt}/run_test.cpp
    LIBS sorvil_filter_program sorvil_filter_platform_fake)
