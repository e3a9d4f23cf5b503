# The recorder driver: writes what the host plays to a 32-bit float WAV file.
kep_add_asio_driver(kep_asio_recorder
    KEY "KEP Recorder"
    CLSID "{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}"
    DESCRIPTION "KEP Recorder"
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Recorder/KEP_AsioRecorderDriver.cpp
        # The module links no library of ours: the platform functions it needs are built into it.
        ${CMAKE_SOURCE_DIR}/Source/Platform/KEP_PlatformPaths.cpp
        ${CMAKE_SOURCE_DIR}/Source/Platform/KEP_PlatformSystem.cpp)
if(WIN32)
    target_link_libraries(kep_asio_recorder PRIVATE shell32 ole32)
endif()
