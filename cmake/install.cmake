# `cmake --install build --prefix P` lays the program out as
#   P/bin/               sonvel, sonvel-ipc, sonvel-mcp
#   P/libexec/sonvel/    the helper programs (looked up there only while no
#                        other user can change that path)
#   P/lib/sonvel/        the whisper and ggml libraries and ggml's CPU modules
# Installed files find their libraries relative to themselves ($ORIGIN);
# none keeps a search path into the build tree.
# The installed files are built with their install search path already:
# CMake would otherwise pad a shorter build path with empty entries to make
# room for it, and an empty entry means the working folder, where anyone can
# plant a library. In the build tree that path reaches the libraries through
# a link beside the program's folder.

set(SONVEL_INSTALL_PROGRAMS sonvel sonvel-ipc sonvel-mcp)
set(SONVEL_INSTALL_HELPERS sonvel-window sonvel-systemaudio sonvel-detect sonvel-frames sonvel-apple-llm
    sonvel-screencapture sonvel-parse)

if(SONVEL_WHISPER_LIBRARY_DIR)
  set(_build_libraries ${SONVEL_WHISPER_LIBRARY_DIR})
else()
  set(_build_libraries ${CMAKE_BINARY_DIR}/bin)
endif()
# TARGET's install search path, used in the build tree too: UP is the way
# from its folder to the one holding lib/sonvel.
set(_build_library_links)
function(sonvel_install_rpath target up)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}lib/sonvel" BUILD_WITH_INSTALL_RPATH ON)
  set(_build_library_links ${_build_library_links} "$<TARGET_FILE_DIR:${target}>/${up}lib/sonvel" PARENT_SCOPE)
  set(_build_library_users ${_build_library_users} ${target} PARENT_SCOPE)
endfunction()

foreach(program ${SONVEL_INSTALL_PROGRAMS})
  if(TARGET ${program})
    sonvel_install_rpath(${program} "../")
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT sonvel)
  endif()
endforeach()

foreach(helper ${SONVEL_INSTALL_HELPERS})
  if(TARGET ${helper})
    sonvel_install_rpath(${helper} "../../")
    install(TARGETS ${helper} RUNTIME DESTINATION libexec/sonvel COMPONENT sonvel)
  endif()
endforeach()

if(_build_library_users)
  add_custom_target(sonvel_build_library_links
    COMMAND sh -c "for link in \"$@\"; do mkdir -p \"$(dirname \"$link\")\" && ln -sfn \"$0\" \"$link\"; done"
            ${_build_libraries} ${_build_library_links}
    VERBATIM)
  foreach(target ${_build_library_users})
    add_dependencies(${target} sonvel_build_library_links)
  endforeach()
endif()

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
        set_target_properties(${library} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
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

# No program or library of the build searches the working folder.
add_test(NAME runpath_no_working_folder
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-runpath.sh ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER})
set_tests_properties(runpath_no_working_folder PROPERTIES LABELS "install;no-sanitize" TIMEOUT 300)
