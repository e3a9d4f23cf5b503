kep_add_benchmark(bench_asio_convert SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asio_convert.cpp LIBS kep_asio)
