# What `cmake --install` puts in place: the shared library with its soname, the public headers, a CMake package
# (find_package(vyxaudio) gives the target vyxaudio::vyxaudio) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VYX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vyxaudio)

target_include_directories(vyxaudio INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The public headers use inline variables.
target_compile_features(vyxaudio INTERFACE cxx_std_17)

install(TARGETS vyxaudio EXPORT vyxaudioTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vyxaudio DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")
install(EXPORT vyxaudioTargets NAMESPACE vyxaudio:: DESTINATION ${VYX_CMAKE_PACKAGE_DIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vyxaudioConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vyxaudioConfig.cmake INSTALL_DESTINATION ${VYX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vyxaudioConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vyxaudioConfig.cmake ${PROJECT_BINARY_DIR}/vyxaudioConfigVersion.cmake
        DESTINATION ${VYX_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so that a tree installed with `cmake --install --prefix`
# anywhere works as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(VYX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
    set(VYX_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
    set(VYX_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
    file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" up ${up})
    set(VYX_PC_PREFIX "\${pcfiledir}/${up}")
    set(VYX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(VYX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vyxaudio.pc.in ${PROJECT_BINARY_DIR}/vyxaudio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vyxaudio.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
