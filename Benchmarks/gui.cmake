kep_add_benchmark(bench_gui SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui.cpp LIBS kep_gui Qt6::Widgets)
# The plain Qt window that gui_x11_cpu.sh measures Tonvik against.
add_executable(gui_x11_reference ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11_reference.cpp)
target_link_libraries(gui_x11_reference PRIVATE Qt6::Widgets kep_warnings)
