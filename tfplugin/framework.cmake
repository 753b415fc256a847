# The provider framework: values and their wire codecs, schemas, the plan,
# apply and validation pipelines, validators, plan modifiers, private state,
# time-outs and the threads calls run on (library tfplugin_framework, no
# gRPC), and the gRPC service that maps protocol 6 onto it (library
# tfplugin_framework_service).
find_package(PkgConfig REQUIRED)

set(FW ${CMAKE_CURRENT_SOURCE_DIR}/framework)
add_library(tfplugin_framework STATIC
  ${FW}/values.cc ${FW}/codec_msgpack.cc ${FW}/codec_json.cc
  ${FW}/path.cc ${FW}/diagnostics.cc ${FW}/schema.cc ${FW}/data.cc
  ${FW}/privatestate.cc ${FW}/pipeline.cc ${FW}/validate.cc ${FW}/engine.cc
  ${FW}/validators.cc ${FW}/validators_paths.cc ${FW}/planmodifiers.cc ${FW}/timeouts.cc ${FW}/call_threads.cc)
target_include_directories(tfplugin_framework PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tfplugin_framework PUBLIC kbase kjson kv_dep_re2 kv_dep_icu Threads::Threads)

kv_test(framework_values_test ${FW}/values_test.cc LIBS tfplugin_framework)
# The call threads need nothing but the standard library: their test compiles
# them on its own, so that the ThreadSanitizer build compiles only these.
kv_test(framework_call_threads_test ${FW}/call_threads_test.cc ${FW}/call_threads.cc)
if(TARGET framework_call_threads_test)
  target_include_directories(framework_call_threads_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()

# The gRPC service needs the generated protocol code of the plugin server.
if(TARGET tfplugin_proto)
  add_library(tfplugin_framework_service STATIC ${FW}/service.cc)
  target_link_libraries(tfplugin_framework_service PUBLIC tfplugin_framework tfplugin_proto)
endif()

# The test provider: small resources for in-process and OpenTofu tests. It is
# never linked into the released plugin.
add_library(tfplugin_framework_testprovider STATIC ${FW}/testprovider/testprovider.cc)
target_link_libraries(tfplugin_framework_testprovider PUBLIC tfplugin_framework)

kv_test(framework_pipeline_test ${FW}/pipeline_test.cc LIBS tfplugin_framework tfplugin_framework_testprovider)
kv_test(framework_rules_test ${FW}/rules_test.cc LIBS tfplugin_framework)

if(TARGET tfplugin_framework_service AND TARGET tfplugin_server)
  add_executable(framework-test-provider ${FW}/testprovider/main.cc)
  target_link_libraries(framework-test-provider PRIVATE tfplugin_framework_service tfplugin_framework_testprovider
                        tfplugin_server)
  set_target_properties(framework-test-provider PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tfplugin)
  kv_test(framework_service_test ${FW}/service_test.cc
          LIBS tfplugin_framework_service tfplugin_framework_testprovider)
  kv_test(framework_refinements_test ${FW}/refinements_service_test.cc
          LIBS tfplugin_framework_service tfplugin_framework_testprovider)
endif()
