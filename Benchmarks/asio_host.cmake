kep_add_benchmark(bench_asio_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asio_host.cpp LIBS kep_asio kep_platform kep_core)
