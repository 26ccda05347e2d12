# Qt's headers are most of the work of each compile: a few precompiled headers,
# each built once by one library and reused by the targets built like it.
option(KELVARO_PCH "Precompile the common Qt headers" ON)

function(kv_pch_targets_in dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kv_pch_targets_in(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# True when AUTOMOC will find a class to compile into the target's
# mocs_compilation.cpp: a header beside one of its sources, or among them,
# that declares one.
function(kv_has_moc_headers t out)
  get_target_property(sources ${t} SOURCES)
  get_target_property(dir ${t} SOURCE_DIR)
  foreach(src ${sources})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${dir}/${src})
    endif()
    string(REGEX REPLACE "\\.(cpp|cc|cxx)$" ".h" header ${src})
    if(header MATCHES "\\.h$" AND EXISTS ${header})
      file(STRINGS ${header} found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(found)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(kv_apply_pch)
  if(NOT KELVARO_PCH)
    return()
  endif()
  # Qt Core's header for the core (marked KV_CORE), which must build without
  # widgets, and one with the widgets for everything else.
  target_precompile_headers(kv_formats PRIVATE ${PROJECT_SOURCE_DIR}/src/formats/KvCorePch.h)
  target_precompile_headers(kv_logview PRIVATE ${PROJECT_SOURCE_DIR}/src/logview/KvPch.h)
  # The chart's files and the programs marked KV_CHART add the plot library.
  if(TARGET kv_chart)
    target_precompile_headers(kv_chart PRIVATE ${PROJECT_SOURCE_DIR}/src/chart/KvChartPch.h)
  endif()
  # The tests add GoogleTest and Qt Test to the widgets' header.
  if(TARGET kv_testsupport)
    target_precompile_headers(kv_testsupport PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/KvTestPch.h)
  endif()
  kv_pch_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(t ${targets})
    # Most targets' mocs_compilation.cpp is empty, and loading GCC's large
    # precompiled header costs more than compiling nothing.
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      kv_has_moc_headers(${t} mocs)
      if(NOT mocs)
        get_target_property(bin ${t} BINARY_DIR)
        set_source_files_properties(${bin}/${t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${t}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
    get_target_property(type ${t} TYPE)
    get_target_property(core ${t} KV_CORE)
    get_target_property(no_pch ${t} KV_NO_PCH)
    # Only C++ targets built the way the two are (Qt, default visibility).
    if(t STREQUAL "kv_logview" OR t STREQUAL "kv_formats" OR t STREQUAL "kv_testsupport"
       OR t STREQUAL "kv_chart" OR NOT automoc OR no_pch)
      continue()
    endif()
    if(NOT (type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY"))
      continue()
    endif()
    get_target_property(test ${t} KV_TEST)
    get_target_property(chart ${t} KV_CHART)
    if(test)
      target_precompile_headers(${t} REUSE_FROM kv_testsupport)
    elseif(core)
      target_precompile_headers(${t} REUSE_FROM kv_formats)
    elseif(chart)
      target_precompile_headers(${t} REUSE_FROM kv_chart)
    else()
      target_precompile_headers(${t} REUSE_FROM kv_logview)
    endif()
  endforeach()
endfunction()
