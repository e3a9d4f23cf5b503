kep_add_benchmark(bench_player SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/player.cpp LIBS kep_dsp kep_fileformats)
target_compile_definitions(bench_player PRIVATE KEP_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/Tests/Fixtures")
