# Which layer may include which: the shared layers include neither shell, the second shell does
# not include the working program. check_layer_includes(<src folder>) stops with an error naming
# the file and the include that breaks the rule.
#
# Included by src/CMakeLists.txt at configure time; also runs as a script
# (cmake -DCHECK_ROOT=<src folder> -P layer_includes.cmake), which the tests use.

set(TORVA_LAYER_RULES
    "common:plant,suite"
    "sqlite:plant,suite"
    "xlsx:plant,suite"
    "widgets:plant,suite"
    "suite:plant")

function(check_layer_includes src_root)
  set(glob_flags)
  if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(glob_flags CONFIGURE_DEPENDS)
  endif()
  foreach(rule ${TORVA_LAYER_RULES})
    string(REPLACE ":" ";" parts "${rule}")
    list(GET parts 0 layer)
    list(GET parts 1 forbidden_list)
    string(REPLACE "," ";" forbidden_list "${forbidden_list}")
    file(GLOB_RECURSE checked_files ${glob_flags} ${src_root}/${layer}/*.h ${src_root}/${layer}/*.cpp)
    foreach(f ${checked_files})
      foreach(forbidden ${forbidden_list})
        file(STRINGS ${f} found REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${forbidden}/")
        if(found)
          message(FATAL_ERROR "${f} (${layer}/) includes ${forbidden}/, which its layer must not see: ${found}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED CHECK_ROOT)
  check_layer_includes(${CHECK_ROOT})
endif()
