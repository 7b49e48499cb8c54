# Debian packages through CPack (scripts/package builds them):
#   orlimcom        hostapi library, plug-in module, aerodeck-host and its data files
#   orlimcom-dev    hostapi headers and CMake package (find_package(OrlimHostApi))
#   orlimcom-tools  orlimctl (with bash completion) and orlim-devsim
# Library dependencies are computed from the binaries by dpkg-shlibdeps.
set(ORLIM_PACKAGE_MAINTAINER "Orlim device plug-in developers <devices@orlim.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME orlimcom)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORLIM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR Orlim)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libOrlimHostApi comes from the runtime package; dpkg-shlibdeps finds it in the build tree and
# the packages that use it name the runtime package themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
set(_orlim_same_version "orlimcom (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orlimcom)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# shlibs for libOrlimHostApi, and ldconfig run through a trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
# The symbols the panels draw (🛈, ✔, ▾, →, ≠) that the common fonts lack.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS fonts-symbola)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"device plug-in for the Aerodeck ground-control application
The plug-in module finds camera, gimbal and on-board-computer devices on
every local network (SSDP and JSON beacons), lists them as cards and links
each selected gimbal over a framed binary protocol. The package also holds
libOrlimHostApi, the interfaces a host and the plug-in share, and
aerodeck-host, a reference host that loads the installed module.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME orlimcom-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_orlim_same_version}, qt6-base-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"host interfaces of the Orlim device plug-in (development files)
Headers and CMake package of libOrlimHostApi: IComInterface,
IComInterfaceModelProvider and the plug-in interface id. A third-party host
calls find_package(OrlimHostApi) and links OrlimHostApi::hostapi.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME orlimcom-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${_orlim_same_version}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"command-line tool and device simulator for the Orlim device plug-in
orlimctl encodes and decodes link frames and protocol blocs, links a gimbal
and lists discovered devices. orlim-devsim simulates a device: gimbal link,
SSDP responder, JSON beacons and update manifest.")

# Each package carries its copyright and changelog files.
string(TIMESTAMP ORLIM_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/packaging/changelog RESULT_VARIABLE _gzip_rc)
if(NOT _gzip_rc EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()
foreach(_component runtime dev tools)
  string(TOUPPER ${_component} _upper)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME} COMPONENT ${_component})
endforeach()

include(CPack)
