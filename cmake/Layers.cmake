# One static library per layer of src/, each linking only the layers below it, so a call up the
# layers does not link. scripts/check-includes.sh holds the headers to the same order.

# What every layer compiles with. Identical settings let every layer reuse one precompiled header.
add_library(tv_build_settings INTERFACE)
target_include_directories(tv_build_settings INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(tv_build_settings INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC
  TAVRELUND_VERSION="${PROJECT_VERSION}")
target_link_libraries(tv_build_settings INTERFACE tv::deps_core)

set(TAVRELUND_LAYERS)

# tv_layer(<target> [OWN_FLAGS] FOLDERS <src folders...> [LINKS <lower layers and libraries...>])
# OWN_FLAGS: the libraries linked add compile flags (GTK's -pthread), so the shared precompiled
# header would not fit.
function(tv_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 layer "OWN_FLAGS" "" "FOLDERS;LINKS")
  set(sources)
  foreach(folder ${layer_FOLDERS})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC tv_build_settings ${layer_LINKS})
  if(target STREQUAL "tv_util")
    # The heavy headers almost every file uses, compiled once for all layers.
    target_precompile_headers(${target} PRIVATE <asio.hpp> <nlohmann/json.hpp>
      <spdlog/spdlog.h> <expected> <string> <vector> <filesystem>)
  elseif(NOT layer_OWN_FLAGS)
    target_precompile_headers(${target} REUSE_FROM tv_util)
  endif()
  set(TAVRELUND_LAYERS ${TAVRELUND_LAYERS} ${target} PARENT_SCOPE)
endfunction()

tv_layer(tv_util FOLDERS util)
tv_layer(tv_platform FOLDERS platform platform/linux LINKS tv_util)
tv_layer(tv_model FOLDERS model LINKS tv_util)
tv_layer(tv_api_client FOLDERS api_client LINKS tv_platform tv_util)
tv_layer(tv_shell FOLDERS shell LINKS tv_platform tv_util)
tv_layer(tv_watcher FOLDERS watcher LINKS tv_api_client tv_model tv_platform tv_util)
tv_layer(tv_app_updates FOLDERS app/updates LINKS tv_api_client tv_shell tv_platform tv_util)
tv_layer(tv_app FOLDERS app
  LINKS tv_app_updates tv_api_client tv_shell tv_watcher tv_model tv_platform tv_util)

# The core: every layer but the GTK shell and the composition root.
add_library(tavrelund_core INTERFACE)
target_link_libraries(tavrelund_core INTERFACE tv_app)

# Every object of a layer linked with only the layers below it: an upward call fails here.
function(tv_link_checks)
  set(check_main ${PROJECT_BINARY_DIR}/generated/link_check_main.cpp)
  if(NOT EXISTS ${check_main})
    file(WRITE ${check_main} "int main() { return 0; }\n")
  endif()
  foreach(layer ${TAVRELUND_LAYERS})
    add_executable(link_check_${layer} ${check_main})
    target_link_libraries(link_check_${layer} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
    set_target_properties(link_check_${layer} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link-checks)
  endforeach()
endfunction()
