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

function(kivo_embed_scripts output)
  kivo_embed_files(${output} page_scripts ${ARGN})
endfunction()
