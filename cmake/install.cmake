# `cmake --install build --prefix P` lays the program out as
#   P/bin/               sonvel, sonvel-ipc, sonvel-mcp
#   P/libexec/sonvel/    the helper programs (looked up there only while no
#                        other user can change that path)
#   P/lib/sonvel/        the whisper and ggml libraries and ggml's CPU modules
# Installed files find their libraries relative to themselves ($ORIGIN);
# none keeps a search path into the build tree.

set(SONVEL_INSTALL_PROGRAMS sonvel sonvel-ipc sonvel-mcp)
set(SONVEL_INSTALL_HELPERS sonvel-window sonvel-systemaudio sonvel-detect sonvel-frames sonvel-apple-llm
    sonvel-screencapture sonvel-parse)

foreach(program ${SONVEL_INSTALL_PROGRAMS})
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/sonvel")
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT sonvel)
  endif()
endforeach()

foreach(helper ${SONVEL_INSTALL_HELPERS})
  if(TARGET ${helper})
    set_target_properties(${helper} PROPERTIES INSTALL_RPATH "$ORIGIN/../../lib/sonvel")
    install(TARGETS ${helper} RUNTIME DESTINATION libexec/sonvel COMPONENT sonvel)
  endif()
endforeach()

# Shared only in the build that picks the CPU variant at run time; the
# sanitizer and fuzz builds link whisper statically.
if(TARGET whisper)
  get_target_property(_whisper_type whisper TYPE)
  if(_whisper_type STREQUAL "SHARED_LIBRARY")
    set(_libraries whisper ggml ggml-base)
    get_property(_ggml_targets DIRECTORY ${CMAKE_BINARY_DIR}/third_party/whisper/whisper.cpp/ggml/src
                 PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${_ggml_targets})
      # Only the variants this build made (CI may make a few).
      string(REGEX REPLACE "^ggml-cpu-" "" _variant "${target}")
      if(target MATCHES "^ggml-cpu-[^-]+$" AND (NOT SONVEL_WHISPER_CPU_VARIANTS
                                              OR _variant IN_LIST SONVEL_WHISPER_CPU_VARIANTS))
        list(APPEND _libraries ${target})
      endif()
    endforeach()
    foreach(library ${_libraries})
      if(TARGET ${library})
        set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN")
        # Headers are not part of the program.
        install(TARGETS ${library} LIBRARY DESTINATION lib/sonvel NAMELINK_SKIP COMPONENT sonvel
                PUBLIC_HEADER DESTINATION include/sonvel COMPONENT sonvel-dev EXCLUDE_FROM_ALL)
      endif()
    endforeach()
  endif()
endif()

# The layout and the search paths of an install into a temporary prefix.
if(TARGET sonvel AND TARGET sonvel-ipc)
  # The sanitizer pass leaves the sonvel program out, so it has nothing to install.
  add_test(NAME install_layout
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(install_layout PROPERTIES LABELS "install;no-sanitize" TIMEOUT 300)
endif()
