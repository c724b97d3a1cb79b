# The library's sources, by subsystem.
set(DQX_SOURCES
    src/api/CallFrame.cpp
    src/api/ExposedAPI.cpp
    src/api/SingletonRegistry.cpp
    src/config/ConfigFileApplier.cpp
    src/config/ConfigValueStore.cpp
    src/config/LibraryConfigurations.cpp
    src/config/TextRules.cpp
    src/log/Logger.cpp
    src/log/PacketInterpreter.cpp
    src/platform/NixPlatform.cpp
    src/platform/Platform.cpp
)
