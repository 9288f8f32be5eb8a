# Embedding of the documents, local pages and page scripts as C++ byte arrays.
# Generation runs at build time (cmake -P), so editing an embedded file only
# regenerates one small source file and relinks.

set(KIVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake)

# kivo_embed_documents(<target> <folder> <output.cpp> <binary name variable>)
function(kivo_embed_documents target config_dir output out_binary_name)
  get_filename_component(config_dir "${config_dir}" ABSOLUTE)
  foreach(doc kivo.json app.json)
    if(NOT EXISTS ${config_dir}/${doc})
      message(FATAL_ERROR "${config_dir} has no ${doc}")
    endif()
  endforeach()
  # A folder that does not change what pages may call takes the app's own
  # capability document.
  set(capability ${config_dir}/capability.json)
  if(NOT EXISTS ${capability})
    set(capability ${CMAKE_SOURCE_DIR}/config/capability.json)
  endif()
  file(READ ${config_dir}/app.json app_json)
  string(JSON binary_name ERROR_VARIABLE json_error GET "${app_json}" mainBinaryName)
  if(json_error)
    message(FATAL_ERROR "${config_dir}/app.json: mainBinaryName: ${json_error}")
  endif()
  set(${out_binary_name} ${binary_name} PARENT_SCOPE)

  # Packaged local pages: the folder named by build.frontendDist, relative to
  # the documents' folder.
  set(pages_dir "")
  set(pages "")
  string(JSON dist ERROR_VARIABLE dist_error GET "${app_json}" build frontendDist)
  if(NOT dist_error AND dist)
    get_filename_component(pages_dir "${config_dir}/${dist}" ABSOLUTE)
    if(IS_DIRECTORY ${pages_dir})
      file(GLOB_RECURSE pages CONFIGURE_DEPENDS ${pages_dir}/*)
    else()
      set(pages_dir "")
    endif()
  endif()

  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=documents -DOUTPUT=${output} -DCONFIG_DIR=${config_dir}
            -DCAPABILITY=${capability} -DPAGES_DIR=${pages_dir} -P ${KIVO_EMBED_SCRIPT}
    DEPENDS ${config_dir}/kivo.json ${config_dir}/app.json ${capability}
            ${pages} ${KIVO_EMBED_SCRIPT}
    COMMENT "Embedding the documents of ${config_dir}"
    VERBATIM)
endfunction()

# kivo_embed_scripts(<output.cpp> <file.js>...)
function(kivo_embed_scripts output)
  string(REPLACE ";" "|" files "${ARGN}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMODE=scripts -DOUTPUT=${output} "-DFILES=${files}"
            -P ${KIVO_EMBED_SCRIPT}
    DEPENDS ${ARGN} ${KIVO_EMBED_SCRIPT}
    COMMENT "Embedding the page scripts"
    VERBATIM)
endfunction()
