kep_add_benchmark(bench_tonvik_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tonvik_engine.cpp
    LIBS kep_tonvik kep_dsp kep_fileformats)
target_compile_definitions(bench_tonvik_engine PRIVATE KEP_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/Tests/Fixtures")
