# The program: the GTK/WebKitGTK shell around the core, with the page embedded.

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

# Build-time generator of the embedded files (runs on the build machine).
add_executable(embed_assets cmake/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC nlohmann_json::nlohmann_json)

# The page's library files, as the page lists them in ui/vendor-files.txt: each entry is the path
# the page asks for and the file under node_modules/ that answers it. This is the one list of
# embedded library files.
set(TAVRELUND_PAGE_LIBRARIES)
set(vendor_list ${CMAKE_CURRENT_SOURCE_DIR}/ui/vendor-files.txt)
if(EXISTS ${vendor_list})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vendor_list})
  file(STRINGS ${vendor_list} vendor_lines)
  foreach(line ${vendor_lines})
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^([^ \t]+)[ \t]+([^ \t]+)$" matched "${line}")
    if(NOT matched)
      message(FATAL_ERROR "ui/vendor-files.txt: cannot read line '${line}'")
    endif()
    list(APPEND TAVRELUND_PAGE_LIBRARIES "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endforeach()
endif()

# Every page file under ui/ (notes for developers excepted); a placeholder page stands in until
# the page exists.
file(GLOB_RECURSE TAVRELUND_PAGE_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/ui
  ${CMAKE_CURRENT_SOURCE_DIR}/ui/*)
list(FILTER TAVRELUND_PAGE_FILES EXCLUDE REGEX "(\\.md$|^vendor-files\\.txt$)")
set(embed_args)
set(embed_deps)
foreach(f ${TAVRELUND_PAGE_FILES})
  list(APPEND embed_args --asset /${f}=${CMAKE_CURRENT_SOURCE_DIR}/ui/${f})
  list(APPEND embed_deps ${CMAKE_CURRENT_SOURCE_DIR}/ui/${f})
endforeach()
if(NOT "index.html" IN_LIST TAVRELUND_PAGE_FILES)
  set(placeholder ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/placeholder/index.html)
  list(APPEND embed_args --asset /index.html=${placeholder})
  list(APPEND embed_deps ${placeholder})
endif()
foreach(entry ${TAVRELUND_PAGE_LIBRARIES})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 key)
  list(GET parts 1 file)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    list(APPEND embed_args --asset /${key}=${CMAKE_CURRENT_SOURCE_DIR}/${file})
    list(APPEND embed_deps ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  else()
    # Without its libraries the window would show a dead page.
    message(FATAL_ERROR "page library ${file} is missing: run scripts/setup.sh")
  endif()
endforeach()

set(embedded_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded.cpp)
set(config_dir ${CMAKE_CURRENT_SOURCE_DIR}/config)
add_custom_command(
  OUTPUT ${embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND embed_assets ${embedded_cpp} ${embed_args}
    --text embedded_app_config=${config_dir}/app.json
    --blob embedded_window_icon=${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
    --grant ${config_dir}/grant.json ${config_dir}/permission_sets.json
  DEPENDS embed_assets ${embed_deps} ${config_dir}/app.json ${config_dir}/grant.json
    ${config_dir}/permission_sets.json ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the page (Brotli) and the application configuration"
  VERBATIM)

# The GTK/WebKitGTK backend of the shell, with the embedded table it serves the window from.
tv_layer(tv_shell_gtk OWN_FLAGS FOLDERS shell/gtk LINKS tv_shell tv_platform tv_util
  PkgConfig::GTK3 PkgConfig::WEBKIT)
target_sources(tv_shell_gtk PRIVATE ${embedded_cpp})
if(TAVRELUND_TESTS)
  # Test builds accept --automation, so WebKitWebDriver can drive the window.
  target_compile_definitions(tv_shell_gtk PRIVATE TAVRELUND_AUTOMATION=1)
endif()

# Everything of the program but its entry point, so a test build of the program (with its own
# updater settings) shares it.
tv_layer(tavrelund_program OWN_FLAGS FOLDERS program LINKS tv_app tv_shell_gtk)

add_executable(tavrelund-connect src/main.cpp)
target_link_libraries(tavrelund-connect PRIVATE tavrelund_program)
