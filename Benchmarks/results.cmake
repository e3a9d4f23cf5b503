kep_add_benchmark(bench_results SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/results.cpp LIBS kep_results)
