# The protocol-6 plugin server: generated protocol code (tfplugin_proto) and
# the process side of a plugin (tfplugin_server): handshake, mutual TLS, the
# socket, the side services, debug mode and the log sink.

find_package(OpenSSL REQUIRED)
find_program(KV_PROTOC protoc REQUIRED)
find_program(KV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Generated into the build tree with the same layout as the .proto files, so
# that code includes "tfplugin/proto/tfplugin6.pb.h".
set(KV_PROTO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
set(KV_PROTO_FILES tfplugin6 grpc_controller grpc_stdio health)
set(KV_PROTO_SRCS)
foreach(name ${KV_PROTO_FILES})
  set(rel tfplugin/proto/${name})
  set(outs
    ${KV_PROTO_GEN_DIR}/${rel}.pb.cc ${KV_PROTO_GEN_DIR}/${rel}.pb.h
    ${KV_PROTO_GEN_DIR}/${rel}.grpc.pb.cc ${KV_PROTO_GEN_DIR}/${rel}.grpc.pb.h)
  add_custom_command(
    OUTPUT ${outs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_PROTO_GEN_DIR}
    COMMAND ${KV_PROTOC}
      -I ${PROJECT_SOURCE_DIR}
      --cpp_out=${KV_PROTO_GEN_DIR}
      --grpc_out=${KV_PROTO_GEN_DIR}
      --plugin=protoc-gen-grpc=${KV_GRPC_CPP_PLUGIN}
      ${rel}.proto
    DEPENDS ${PROJECT_SOURCE_DIR}/${rel}.proto
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Generating C++ code from ${rel}.proto"
    VERBATIM)
  list(APPEND KV_PROTO_SRCS ${KV_PROTO_GEN_DIR}/${rel}.pb.cc ${KV_PROTO_GEN_DIR}/${rel}.grpc.pb.cc)
endforeach()

# Generated code is compiled once, here, without debug info (it is large and
# never stepped through) and without our warning flags (it is not ours).
add_library(tfplugin_proto STATIC ${KV_PROTO_SRCS})
target_include_directories(tfplugin_proto PUBLIC ${KV_PROTO_GEN_DIR})
target_link_libraries(tfplugin_proto PUBLIC kv_dep_grpc)
target_compile_options(tfplugin_proto PRIVATE -g0 -w)

add_library(tfplugin_server STATIC
  server/handshake.cc
  server/certificate.cc
  server/socket_dir.cc
  server/side_services.cc
  server/call_log.cc
  server/plugin_server.cc
  server/hclog_sink.cc
  server/debug_mode.cc
  server/serve.cc)
target_include_directories(tfplugin_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tfplugin_server PUBLIC tfplugin_proto kbase PRIVATE OpenSSL::Crypto Threads::Threads)

kv_test(tfplugin_server_test
  server/handshake_test.cc
  server/certificate_test.cc
  server/hclog_sink_test.cc
  server/plugin_server_test.cc
  LIBS tfplugin_server OpenSSL::SSL OpenSSL::Crypto)
