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

# The layer table of README.md: which folder may include which. Checked whenever a source, the
# table or the check changed; an include across the table stops the build before any layer
# compiles (every tr_library waits for the check).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE TR_LAYERED_SOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/src/*.h" "${PROJECT_SOURCE_DIR}/src/*.cpp" "${PROJECT_SOURCE_DIR}/src/*.c"
  "${PROJECT_SOURCE_DIR}/server/*.h" "${PROJECT_SOURCE_DIR}/server/*.cpp")
set(TR_LAYERS_STAMP "${CMAKE_BINARY_DIR}/layers.stamp")
add_custom_command(OUTPUT "${TR_LAYERS_STAMP}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/scripts/check-layers.py"
          --root "${PROJECT_SOURCE_DIR}" --stamp "${TR_LAYERS_STAMP}"
  DEPENDS ${TR_LAYERED_SOURCES} "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/scripts/check-layers.py"
  COMMENT "Checking our includes against the layer table in README.md"
  VERBATIM)
add_custom_target(tr_check_layers ALL DEPENDS "${TR_LAYERS_STAMP}")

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
    add_dependencies(${name} tr_check_layers)
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_dependencies(${name} tr_check_layers)
  tr_warnings(${name})
endfunction()
