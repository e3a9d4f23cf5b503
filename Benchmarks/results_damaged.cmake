kep_add_benchmark(bench_results_damaged SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/results_damaged.cpp
    LIBS kep_tonvik kep_platform ZLIB::ZLIB)
target_include_directories(bench_results_damaged PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Common)
target_compile_definitions(bench_results_damaged PRIVATE TONVIK_RESULTS_BINARY="$<TARGET_FILE:tonvik-results>")
add_dependencies(bench_results_damaged tonvik-results)
