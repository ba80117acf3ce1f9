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
sorvil_test(NAME filter_program_measure_test LABEL unit
    SOURCES ${_pt}/measure_test.cpp ${_pt}/e2e_support.cpp)

# End-to-end: one program, one ctest entry per scenario.
add_executable(filter_program_e2e ${_pt}/filter_e2e_test.cpp ${_pt}/e2e_support.cpp)
target_link_libraries(filter_program_e2e PRIVATE GTest::gtest GTest::gtest_main
                      sorvil_filter_pulse_fixture)
target_include_directories(filter_program_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
sorvil_warnings(filter_program_e2e)
add_dependencies(filter_program_e2e sorvil-filter sorvil_models)
foreach(_case
        run:FilterE2E.RunLowersTheAppAndPlaysItThroughTheModel
        bypass:FilterE2E.BypassWithTheIdentityModelPassesTheToneUnchanged
        volume_and_stop:FilterE2E.UserVolumeIsFollowedAndStopGivesItBack
        stop_without_gap:FilterE2E.AtStopTheAppIsHeardAgainBeforeItsFilteredSoundEnds
        late_app:FilterE2E.AnAppStartedWhileFilteringIsLoweredAndGetsItsExactLevelBack
        no_gaps:FilterE2E.TheFilteredTonePlaysWithoutGaps
        idle:FilterE2E.WithNothingToFilterTheOutputPausesAndTheSinkSleeps
        exempt:Exempt/ExemptE2E.*
        coarse_output:Coarse/CoarseOutputE2E.*
        default_sink:FilterE2E.NewDefaultSinkMovesTheOutput
        loud_apps:FilterE2E.SeveralLoudAppsTogetherAreNoLeak
        kill_and_watchdog:FilterE2E.RestoreAfterAKillAndWatchdogExitGiveTheLevelsBack)
    string(REPLACE ":" ";" _parts ${_case})
    list(GET _parts 0 _name)
    list(GET _parts 1 _filter)
    filter_sound_test(NAME filter_e2e_${_name} TIMEOUT 120
        COMMAND filter_program_e2e --gtest_filter=${_filter})
endforeach()
# The gap measurement plays real-time audio through a sanitizer build: it runs alone, so that
# the fuzz runs and the other scenarios beside it do not take the cores its deadlines need.
set_tests_properties(filter_e2e_no_gaps_pulseaudio filter_e2e_no_gaps_pipewire
    PROPERTIES RUN_SERIAL TRUE)

# What the filter costs beside its model on both sound servers (run by hand).
sorvil_benchmark(filter_sound_bench SOURCES bench/sound_bench.cpp ${_pt}/e2e_support.cpp
    LIBS sorvil_filter_pulse_fixture)
target_include_directories(filter_sound_bench PRIVATE ${_pt} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(filter_sound_bench PRIVATE
    SORVIL_BENCH_ENGINE_DIR="${SORVIL_ENGINE_DIR}" SORVIL_BENCH_MODELS_DIR="${SORVIL_TEST_MODELS_DIR}")
add_dependencies(filter_sound_bench sorvil-filter sorvil_models)
