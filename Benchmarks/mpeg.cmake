kep_add_benchmark(bench_mpeg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpeg.cpp LIBS kep_fileformats)
