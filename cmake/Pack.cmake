# kivo_pack_app(<target> <folder> <output folder> [RUNTIME <runtime target>] [EXCLUDE_FROM_ALL])
#
# An app is the runtime (kivo_runtime unless another runtime target is
# named) with the folder's documents, local pages and icon appended as its
# payload by kivo-pack: no compile and no link per app. The executable is
# <output folder>/<mainBinaryName of the folder's app.json>, beside its
# desktop entry and icons. The packing step is offline and gives the same
# bytes for the same inputs. A folder holding a file "expect-start-failure"
# is packed without the packer's document checks: a test app whose runtime
# must refuse its documents at start.
function(kivo_pack_app target config_dir output_dir)
  cmake_parse_arguments(PACK "EXCLUDE_FROM_ALL" "RUNTIME" "" ${ARGN})
  if(NOT PACK_RUNTIME)
    set(PACK_RUNTIME kivo_runtime)
  endif()
  get_filename_component(config_dir "${config_dir}" ABSOLUTE)
  foreach(doc kivo.json app.json)
    if(NOT EXISTS ${config_dir}/${doc})
      message(FATAL_ERROR "${config_dir} has no ${doc}")
    endif()
  endforeach()
  file(READ ${config_dir}/app.json app_json)
  string(JSON binary_name ERROR_VARIABLE json_error GET "${app_json}" mainBinaryName)
  if(json_error)
    message(FATAL_ERROR "${config_dir}/app.json: mainBinaryName: ${json_error}")
  endif()

  # Inputs: the documents, the icon and the packaged local pages (the folder
  # named by build.frontendDist, relative to the documents' folder).
  file(GLOB inputs CONFIGURE_DEPENDS ${config_dir}/*.json ${config_dir}/icon.svg ${config_dir}/icon.png)
  set(pages "")
  string(JSON dist ERROR_VARIABLE dist_error GET "${app_json}" build frontendDist)
  if(NOT dist_error AND dist)
    get_filename_component(pages_dir "${config_dir}/${dist}" ABSOLUTE)
    if(IS_DIRECTORY ${pages_dir})
      file(GLOB_RECURSE pages CONFIGURE_DEPENDS ${pages_dir}/*)
    endif()
  endif()

  set(unchecked "")
  if(EXISTS ${config_dir}/expect-start-failure)
    set(unchecked --unchecked)
  endif()
  set(executable ${output_dir}/${binary_name})
  add_custom_command(
    OUTPUT ${executable}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND $<TARGET_FILE:kivo_pack> --config ${config_dir} --out ${output_dir} --offline --force ${unchecked}
            --runtime $<TARGET_FILE:${PACK_RUNTIME}> > /dev/null
    DEPENDS kivo_pack ${PACK_RUNTIME} ${inputs} ${pages}
    COMMENT "Packing ${config_dir}"
    VERBATIM)
  if(PACK_EXCLUDE_FROM_ALL)
    add_custom_target(${target} DEPENDS ${executable})
  else()
    add_custom_target(${target} ALL DEPENDS ${executable})
  endif()
endfunction()
