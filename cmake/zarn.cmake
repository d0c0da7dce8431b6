# Every source knows its own base name (ZARN_SRC): it goes into the error
# record and the "%s:%d " prefix of log lines.
function(zarn_tag_sources)
  foreach(src IN LISTS ARGN)
    get_filename_component(name "${src}" NAME_WE)
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "ZARN_SRC=\"${name}\"")
  endforeach()
endfunction()

# Same, with one fixed name for a group of sources.
function(zarn_tag_sources_as tag)
  foreach(src IN LISTS ARGN)
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "ZARN_SRC=\"${tag}\"")
  endforeach()
endfunction()
