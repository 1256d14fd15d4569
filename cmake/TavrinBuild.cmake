# Shared settings for the project's own targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL REQUIRED)

# Warnings are errors for our own code; third-party headers come in as system headers.
function(tr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# The X11 backend (frontmost application, idle time, window capture, the scripts' window facts)
# is optional: without it the logic, the other platform parts and their unit tests still build;
# the program and the X11 integration tests are left out.
pkg_check_modules(TR_X11_PROBE QUIET xcb)
option(TR_WITH_X11 "Build the X11 backend, the program and the X11 integration tests" ${TR_X11_PROBE_FOUND})

# tr_library(name SOURCES ... DEPS ... PRIVATE_DEPS ...): a static library of one layer. DEPS are
# what its headers need (consumers see them); PRIVATE_DEPS only its sources use. A static library
# still hands its private dependencies on to the link, but not their include paths or definitions.
function(tr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A layer that has no sources yet is a header-only interface library.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tr_warnings(${name})
endfunction()
