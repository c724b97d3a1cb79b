# Debian packages, made by CPack from the install rules' components:
#   libdqx1     runtime: libdqx.so.1 and the data files
#   libdqx-dev  dev: TevorakM.h, dqx.pc, the CMake package, libdqx.so
#   dqx-tools   tools: dqx, dqx-sim, their man pages, the udev rules, bash completion
#   python3-dqx python: the Python package, in Debian's Python path
# `scripts/package` configures a build for /usr and runs `cmake --build <dir> --target package`;
# the packages land in the build directory. Dependencies on other packages come from
# dpkg-shlibdeps; those between these four name this exact version.

set(DQX_PACKAGE_MAINTAINER "DQX developers <dqx@tevorak.example>" CACHE STRING
    "Maintainer named in the Debian packages")
set(DQX_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(DQX_DEBIAN_VERSION "${PROJECT_VERSION}-${DQX_PACKAGE_RELEASE}")

# Every package carries its copyright file and changelog where Debian keeps them.
# Only for a /usr install: a build installed from source elsewhere needs neither.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    string(TIMESTAMP DQX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(_dqx_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
    configure_file(${_dqx_debian}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
        COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
        VERBATIM)
    add_custom_target(dqx-debian-changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
    foreach(_dqx_part runtime:libdqx1 dev:libdqx-dev tools:dqx-tools python:python3-dqx)
        string(REPLACE ":" ";" _dqx_part ${_dqx_part})
        list(GET _dqx_part 0 _dqx_component)
        list(GET _dqx_part 1 _dqx_package)
        install(FILES ${_dqx_debian}/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_dqx_package} COMPONENT ${_dqx_component})
    endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dqx)
set(CPACK_PACKAGE_VENDOR "DQX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CONTACT ${DQX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DQX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DQX_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Installed with DESTDIR, so that what the install step records (the Python
# package's path to the library) names /usr, not the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools python)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dqx and the examples link libdqx.so.1 from this build; dpkg-shlibdeps finds it here
# and leaves the dependency to the one declared below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libdqx1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs file lets other packages' dpkg-shlibdeps depend on libdqx1; the
# trigger runs ldconfig once for all libraries installed together (CPack also
# adds an ldconfig call to the postinst it writes). The postrm clears, on purge,
# the files the library wrote into its data directory.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
string(REGEX REPLACE "/$" "" DQX_DATA_DIR_NO_SLASH "${DQX_DATA_DIR}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/libdqx1/postrm.in
               ${CMAKE_CURRENT_BINARY_DIR}/debian/libdqx1/postrm @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/libdqx1/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/debian/libdqx1/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "control library for DQX data-acquisition devices
DQX controls DQX data-acquisition devices (the K2 and K5, GAUGE, PXR and the
ORBILUX bridge) over USB, TCP and UDP: it finds and opens them, reads and
writes their registers by address or by name, runs hardware-timed streams
with calibration, plays stream-out waveforms and reconnects dropped devices.

This package holds the shared library and its data files.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdqx-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "control library for DQX data-acquisition devices - development files
DQX controls DQX data-acquisition devices over USB, TCP and UDP through a
flat C interface.

This package holds the header TevorakM.h, the pkg-config file and the CMake
package (find_package(DQX), target DQX::dqx).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME dqx-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS libjs-dygraphs)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/dqx-tools/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/dqx-tools/postrm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "command-line tool and simulator for DQX data-acquisition devices
dqx lists, inspects, reads, writes and streams DQX devices from the command
line, recording to CSV, JSON lines or HDF5, and plots streams live in a
browser (dqx scope). dqx-sim simulates devices on the network, to try all of
it without hardware.

The package also installs udev rules that give the user at the machine and
the plugdev group access to DQX devices over USB.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-dqx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-h5py)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/python3-dqx/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/python3-dqx/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Python interface to DQX data-acquisition devices
The dqx Python package opens DQX devices, reads and writes their registers
and streams into numpy arrays through the DQX library, and records streams
to HDF5 with python3-h5py.")

include(CPack)
