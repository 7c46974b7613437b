# Every public header compiles on its own, with only the public headers on the include path: one
# source file per header includes it (twice, for its include guard), against a copy of the public
# headers as the install lays them out. A public header that needs a header it does not include, or
# that includes an internal one from a detail/ folder, fails this build.
set(QVSDK_HEADER_CHECK_DIR ${PROJECT_BINARY_DIR}/public-header-check)
set(QVSDK_HEADER_CHECK_SOURCES)
# Emptied at every configure (which a header added, moved or removed brings about), so that no copy
# of a header that is no longer public is left to be found.
file(REMOVE_RECURSE ${QVSDK_HEADER_CHECK_DIR}/include)
foreach(header ${QVSDK_PUBLIC_HEADERS})
  set(copy ${QVSDK_HEADER_CHECK_DIR}/include/${header})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${header} ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${header}
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${QVSDK_HEADER_CHECK_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include <${header}>\n#include <${header}>\n")
  list(APPEND QVSDK_HEADER_CHECK_SOURCES ${source} ${copy})
endforeach()
add_library(qvsdk_public_header_check OBJECT ${QVSDK_HEADER_CHECK_SOURCES})
target_include_directories(qvsdk_public_header_check PRIVATE ${QVSDK_HEADER_CHECK_DIR}/include)
target_compile_features(qvsdk_public_header_check PRIVATE cxx_std_20)
target_compile_options(qvsdk_public_header_check PRIVATE -Wall -Wextra -Wpedantic -Werror)
# What the installed package hands a host besides the headers.
target_link_libraries(qvsdk_public_header_check PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
