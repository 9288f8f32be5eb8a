# Embedding of files as C++ byte arrays: the page scripts in the runtime,
# the document templates in the packer. Generation runs at build time
# (cmake -P), so editing an embedded file only regenerates one small source.
# What differs from one app to another is not compiled in: it is the
# payload that kivo-pack appends to the runtime (see Pack.cmake).

set(KIVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

# kivo_embed_files(<output.cpp> <function> <file>...): defines
# std::span<const kivo::embedded::File> kivo::embedded::<function>(), the
# files by file name.
function(kivo_embed_files output function)
  string(REPLACE ";" "|" files "${ARGN}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=files -DOUTPUT=${output} -DFUNCTION=${function} "-DFILES=${files}"
            -P ${KIVO_EMBED_SCRIPT}
    DEPENDS ${ARGN} ${KIVO_EMBED_SCRIPT}
    COMMENT "Embedding ${function}"
    VERBATIM)
endfunction()

# kivo_embed_scripts(<output.cpp> [<dir>]): the page scripts of <dir>, none
# without it. Each <name>.js there is one script, and so is each folder
# <name>/: its *.js files, joined in file-name order (the numbers that start
# their names), make the one script <name>.js. Each script is wrapped in a
# function scope of its own: its top-level declarations stay its own, and
# only what it assigns to window is shared with the page.
function(kivo_embed_scripts output)
  set(singles "")
  set(entries "")
  if(ARGC GREATER 1)
    file(GLOB singles CONFIGURE_DEPENDS ${ARGV1}/*.js)
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true ${ARGV1}/*)
  endif()
  set(scripts "")
  foreach(single ${singles})
    get_filename_component(name ${single} NAME)
    list(APPEND scripts "${name}|${single}")
  endforeach()
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      get_filename_component(name ${entry} NAME)
      file(GLOB parts CONFIGURE_DEPENDS ${entry}/*.js)
      list(SORT parts)
      string(REPLACE ";" "|" parts "${parts}")
      list(APPEND scripts "${name}.js|${parts}")
    endif()
  endforeach()
  set(joined "")
  foreach(script ${scripts})
    string(REPLACE "|" ";" fields "${script}")
    list(POP_FRONT fields name)
    set(target ${CMAKE_BINARY_DIR}/embed/scripts/${name})
    string(REPLACE ";" "|" parts "${fields}")
    add_custom_command(
      OUTPUT ${target}
      COMMAND ${CMAKE_COMMAND} -DMODE=join -DOUTPUT=${target} "-DFILES=${parts}" -P ${KIVO_EMBED_SCRIPT}
      DEPENDS ${fields} ${KIVO_EMBED_SCRIPT}
      COMMENT "Joining page script ${name}"
      VERBATIM)
    list(APPEND joined ${target})
  endforeach()
  kivo_embed_files(${output} page_scripts ${joined})
endfunction()

# kivo_page_script_order(<output.inc> <order file>): the rows of the app's
# page-script table, made from the order file (see EmbedFiles.cmake), which
# the page-script test harness reads as well.
function(kivo_page_script_order output order)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=order -DOUTPUT=${output} -DFILES=${order} -P ${KIVO_EMBED_SCRIPT}
    DEPENDS ${order} ${KIVO_EMBED_SCRIPT}
    COMMENT "Making the page-script order"
    VERBATIM)
endfunction()
