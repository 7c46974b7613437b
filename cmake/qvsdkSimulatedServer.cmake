# The simulated mobile server, one static library shared by the tests, the server program and the
# demo. Its sources live in tests/support/ beside the test helpers: every source there belongs to the
# server except the helpers that only tests use (the capture and recording classes, and anything that
# includes GoogleTest), which make qvsdk_test_support in tests/CMakeLists.txt. The server needs no
# GoogleTest, so it builds with QVSDK_BUILD_TESTS=OFF too. It is never installed.
file(GLOB QVSDK_SUPPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
set(QVSDK_SIMULATOR_SOURCES)
set(QVSDK_TEST_HELPER_SOURCES)
foreach(src ${QVSDK_SUPPORT_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  file(STRINGS ${src} uses_gtest REGEX "#include[ \t]*[<\"]g(test|mock)/")
  if(name MATCHES "^(ChildProcess|ConsoleCapture|LogCapture|RecordingDelegate)$" OR uses_gtest)
    list(APPEND QVSDK_TEST_HELPER_SOURCES ${src})
  else()
    list(APPEND QVSDK_SIMULATOR_SOURCES ${src})
  endif()
endforeach()

# The pictures' captions are drawn with cairo's text, whose fonts fontconfig finds.
pkg_check_modules(QVSDK_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

add_library(qvsdk_simulated_server STATIC ${QVSDK_SIMULATOR_SOURCES})
target_include_directories(qvsdk_simulated_server PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
target_compile_definitions(qvsdk_simulated_server PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_URL_NO_LIB)
target_compile_options(qvsdk_simulated_server PRIVATE -Wall -Wextra)
target_link_libraries(qvsdk_simulated_server PUBLIC qvsdk
  OpenSSL::SSL OpenSSL::Crypto EXPAT::EXPAT Boost::headers Boost::url qvsdk_turbojpeg qvsdk_cairo PkgConfig::QVSDK_FONTCONFIG Threads::Threads)
