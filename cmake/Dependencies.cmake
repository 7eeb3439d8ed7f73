find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(tv_deps_core INTERFACE)
add_library(tv::deps_core ALIAS tv_deps_core)
target_link_libraries(tv_deps_core INTERFACE
  Threads::Threads CURL::libcurl nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog
  PkgConfig::SODIUM PkgConfig::BROTLIDEC)
# spdlog from Debian is built against the system fmt
target_compile_definitions(tv_deps_core INTERFACE SPDLOG_FMT_EXTERNAL)

if(NOT TAVRELUND_CORE_ONLY)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
