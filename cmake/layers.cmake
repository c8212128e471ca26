# The layers of the program, lowest first: each is one static library (the shell and cli are the
# programs on top), built from the files its paths name, and may use only the layers it names
# and what those use. The libraries link exactly these edges, and cmake/check_layers.cmake fails
# on an include that crosses them. A path ending in / takes a folder with its subfolders; any
# other path takes the files whose names begin with it. A file belongs to the longest path that
# matches it.
#
# layer    paths                                                     may use
set(CORVALA_LAYER_TABLE
  "host    | common. core/common. core/host/                          |"
  "util    | core/util/                                               | host"
  "arm     | core/memory. core/patches. core/game. core/physical. core/arm/ | util"
  "cart    | core/cart/                                               | arm"
  "pica    | core/pica/ core/render/                                  | arm"
  "module  | core/module/                                             | arm"
  "kernel  | core/kernel/                                             | pica cart module"
  "recomp  | recomp/                                                  | module"
  "view    | core/view/                                               | util"
  "app     | core/app/                                                | kernel recomp view"
  "render  | win/d3d11/                                               | kernel"
  "d3d11   | win/d3d11/renderer. win/d3d11/surface_card. win/d3d11/shadow_pass. win/d3d11/draw_hooks. | render"
  "shell   | win/                                                     | d3d11 app"
  "cli     | cli/                                                     | app")
# The shell's layer is corvala_shell and the program made of win/main.cpp, which links it.

# CORVALA_LAYERS: the names in order; CORVALA_LAYER_PATHS_<name>, CORVALA_LAYER_USES_<name>: the
# table's columns; CORVALA_LAYER_BELOW_<name>: every layer it may use, directly or not.
set(CORVALA_LAYERS)
foreach(row ${CORVALA_LAYER_TABLE})
  string(REPLACE "|" ";" cols "${row}")
  list(GET cols 0 name)
  list(GET cols 1 paths)
  list(GET cols 2 uses)
  string(STRIP "${name}" name)
  string(STRIP "${paths}" paths)
  string(STRIP "${uses}" uses)
  separate_arguments(paths UNIX_COMMAND "${paths}")
  separate_arguments(uses UNIX_COMMAND "${uses}")
  set(below ${uses})
  foreach(used ${uses})
    if(NOT used IN_LIST CORVALA_LAYERS)
      message(FATAL_ERROR "layer ${name} uses ${used}, which is not below it in the table")
    endif()
    list(APPEND below ${CORVALA_LAYER_BELOW_${used}})
  endforeach()
  list(REMOVE_DUPLICATES below)
  list(APPEND CORVALA_LAYERS ${name})
  set(CORVALA_LAYER_PATHS_${name} ${paths})
  set(CORVALA_LAYER_USES_${name} ${uses})
  set(CORVALA_LAYER_BELOW_${name} ${below})
endforeach()

# The layer of a file (relative to the source folder, '/'-separated) in out; empty for none.
function(corvala_layer_of file out)
  set(best "")
  set(bestLength 0)
  foreach(layer ${CORVALA_LAYERS})
    foreach(path ${CORVALA_LAYER_PATHS_${layer}})
      string(LENGTH "${path}" length)
      string(SUBSTRING "${file}" 0 ${length} head)
      if(head STREQUAL path AND length GREATER bestLength)
        set(best ${layer})
        set(bestLength ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} ${best} PARENT_SCOPE)
endfunction()

# The sources (.cpp, absolute) of a layer for this platform in out: the files of other systems
# (_posix, _win32) left out, and core/arm/module.cpp, which only game modules compile.
function(corvala_layer_sources layer out)
  set(found)
  foreach(path ${CORVALA_LAYER_PATHS_${layer}})
    if(path MATCHES "/$")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${path}*.cpp)
    else()
      file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${path}*cpp)
    endif()
    foreach(f ${files})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
      corvala_layer_of(${rel} owner)
      if(owner STREQUAL layer)
        list(APPEND found ${f})
      endif()
    endforeach()
  endforeach()
  list(FILTER found EXCLUDE REGEX "/core/arm/module\\.cpp$")
  foreach(other posix win32)
    if(NOT other STREQUAL CORVALA_HOST_SUFFIX)
      list(FILTER found EXCLUDE REGEX "_${other}\\.cpp$")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
