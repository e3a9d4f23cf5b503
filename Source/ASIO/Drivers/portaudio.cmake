if(KEP_PLAIN_ONLY)
    return()
endif()
# The universal driver: plays through PortAudio (ALSA, JACK) to the system's sound output; ALSA
# itself tells which devices are a sound server's plugin.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
kep_add_asio_driver(kep_asio_portaudio
    KEY "KEP PortAudio"
    CLSID "{7A3C5E10-4B2D-4F7E-9C61-2D8E5B1A0F01}"
    DESCRIPTION "KEP PortAudio"
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PortAudio/KEP_AsioPortAudioDriver.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/PortAudio/KEP_AsioPortAudioSettings.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/PortAudio/KEP_AsioPortAudioPanel.cpp
        ${CMAKE_SOURCE_DIR}/Source/Platform/KEP_PlatformAtomicWrite.cpp
    LIBS PkgConfig::PORTAUDIO PkgConfig::ALSA Qt6::Widgets ${CMAKE_DL_LIBS})
