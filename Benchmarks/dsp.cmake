kep_add_benchmark(bench_dsp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dsp.cpp LIBS kep_dsp)
