kep_add_benchmark(bench_gui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui.cpp LIBS kep_gui Qt6::Widgets)
