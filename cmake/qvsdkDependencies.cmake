# Third-party packages the library builds on. Kept in one place so that the installed package
# configuration can find the same ones again.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
# TurboJPEG encodes; libjpeg's own interface decodes, as it lets a decode be stopped part way.
pkg_check_modules(QVSDK_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg libjpeg)
if(NOT TARGET qvsdk_turbojpeg)
  add_library(qvsdk_turbojpeg INTERFACE IMPORTED)
  target_link_libraries(qvsdk_turbojpeg INTERFACE PkgConfig::QVSDK_TURBOJPEG)
endif()
# 2D drawing of rotated camera images.
pkg_check_modules(QVSDK_CAIRO REQUIRED IMPORTED_TARGET cairo)
if(NOT TARGET qvsdk_cairo)
  add_library(qvsdk_cairo INTERFACE IMPORTED)
  target_link_libraries(qvsdk_cairo INTERFACE PkgConfig::QVSDK_CAIRO)
endif()
