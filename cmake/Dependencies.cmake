# The C++ libraries found through pkg-config, as interface targets:
#   kv_dep_grpc  gRPC C++ and protobuf
#   kv_dep_re2   RE2
#   kv_dep_icu   ICU (character properties, case mapping)
#
# A target with the property KV_STATIC_DEPS set links the whole stack from
# Debian's static archives instead, in one group (gRPC needs RE2 and abseil,
# and the archives refer to each other in no fixed order). The plugin binary
# does: OpenTofu starts it for every command, and resolving the ~50 shared
# objects of gRPC and abseil at start was most of the time to its handshake.
# Tests keep the shared libraries, which link much faster. OpenSSL, zlib and
# the C runtime stay shared everywhere; libcurl is loaded at run time, when
# the first HTTP sender is made (internal/klapi/curl_api.h).

pkg_check_modules(KV_PC_GRPC REQUIRED IMPORTED_TARGET GLOBAL grpc++ protobuf)
pkg_check_modules(KV_PC_RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
pkg_check_modules(KV_PC_ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc)

set(_kv_static "$<BOOL:$<TARGET_PROPERTY:KV_STATIC_DEPS>>")
foreach(dep GRPC RE2 ICU)
  string(TOLOWER ${dep} name)
  add_library(kv_dep_${name} INTERFACE)
  target_include_directories(kv_dep_${name} SYSTEM INTERFACE ${KV_PC_${dep}_INCLUDE_DIRS})
  target_compile_options(kv_dep_${name} INTERFACE ${KV_PC_${dep}_CFLAGS_OTHER})
endforeach()

# The static group, when every archive is there (Debian's -dev packages ship
# them); otherwise KV_STATIC_DEPS links the shared libraries after all.
set(KV_STATIC_DEPS_AVAILABLE ON)
set(_kv_archives)
set(_kv_system ssl crypto z dl rt pthread m atomic)
foreach(lib ${KV_PC_GRPC_STATIC_LIBRARIES} ${KV_PC_RE2_STATIC_LIBRARIES} ${KV_PC_ICU_STATIC_LIBRARIES})
  if(lib IN_LIST _kv_system)
    continue()
  endif()
  find_library(KV_ARCHIVE_${lib} NAMES lib${lib}.a)
  if(NOT KV_ARCHIVE_${lib})
    message(STATUS "no static archive of ${lib}: the plugin links the shared libraries")
    set(KV_STATIC_DEPS_AVAILABLE OFF)
    break()
  endif()
  list(APPEND _kv_archives ${KV_ARCHIVE_${lib}})
endforeach()
list(REMOVE_DUPLICATES _kv_archives)

# Linked through each kv_dep_* target, so that the group lands on the link
# line after every archive of ours that needs it.
add_library(kv_static_stack INTERFACE)
if(KV_STATIC_DEPS_AVAILABLE)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(kv_static_stack INTERFACE
    -Wl,--start-group ${_kv_archives} -Wl,--end-group
    OpenSSL::SSL OpenSSL::Crypto z dl rt atomic m Threads::Threads)
endif()
foreach(dep GRPC RE2 ICU)
  string(TOLOWER ${dep} name)
  target_link_libraries(kv_dep_${name} INTERFACE
    "$<IF:${_kv_static},kv_static_stack,PkgConfig::KV_PC_${dep}>")
endforeach()

# kv_link_static_deps(target): link target's gRPC, protobuf, RE2 and ICU statically.
function(kv_link_static_deps target)
  if(KV_STATIC_DEPS_AVAILABLE AND NOT KV_SANITIZE)
    set_target_properties(${target} PROPERTIES KV_STATIC_DEPS ON)
  endif()
endfunction()
