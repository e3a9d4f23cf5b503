# kep_add_test_folder(<name> SOURCES ... LIBS ... [QT] [THREAD_FILTER <gtest filter>])
# One test executable per source folder. QT gives it a main that creates an offscreen
# QApplication first. THREAD_FILTER registers a second CTest entry (label "threads") running
# only the cases that cross threads, which the ThreadSanitizer build runs.
function(kep_add_test_folder name)
    cmake_parse_arguments(T "QT" "THREAD_FILTER" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock kep_warnings Threads::Threads)
    if(T_QT)
        target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Common/QtTestMain.cpp)
        target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/Tests/Common)
    target_compile_definitions(${name} PRIVATE
        KEP_SHARED_FIXTURES="${KEP_SHARED_FIXTURES}"
        KEP_TEST_FIXTURES="${CMAKE_SOURCE_DIR}/Tests/Fixtures")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
    if(T_THREAD_FILTER)
        add_test(NAME ${name}_threads COMMAND ${name} --gtest_filter=${T_THREAD_FILTER})
        set_tests_properties(${name}_threads PROPERTIES LABELS threads
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 900)
    endif()
endfunction()

# kep_add_benchmark(<name> SOURCES ... LIBS ...)
function(kep_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main kep_warnings)
endfunction()
