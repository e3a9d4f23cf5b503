kep_add_benchmark(bench_gui_window SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui_window.cpp LIBS tonvik_app Qt6::Widgets)
add_dependencies(bench_gui_window kep_asio_null)
