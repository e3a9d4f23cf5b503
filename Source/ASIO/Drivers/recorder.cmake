# The recorder driver: writes what the host plays to a 32-bit float WAV file.
kep_add_asio_driver(kep_asio_recorder
    KEY "KEP Recorder"
    CLSID "{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F02}"
    DESCRIPTION "KEP Recorder"
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Recorder/KEP_AsioRecorderDriver.cpp)
