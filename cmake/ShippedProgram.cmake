# veilmark_shipped_program(<target> FILE_NAME <name.exe> DESCRIPTION <text>
#                          [ICON <file.ico>] [KEEP_UNSPLIT])
#
# What makes an executable one we ship:
# - a version resource (file properties: product, description, version, the
#   maker) and, with ICON, the program icon as icon resource 32512 (the one
#   the programs load for their windows and the tray);
# - no link timestamp, so the same sources give the same bytes;
# - the debug information split into <stem>.debug beside the program, with a
#   debug link to it (Wine reads every section of an image into memory, and
#   the DWARF of an optimised build is far larger than the code). With
#   KEEP_UNSPLIT the program as linked is also kept in bin/unsplit/ (the
#   start-up benchmark compares the two).
set(VEILMARK_MAKER "Oskvell")

function(veilmark_shipped_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "KEEP_UNSPLIT" "FILE_NAME;DESCRIPTION;ICON" "")
  if(NOT arg_FILE_NAME OR NOT arg_DESCRIPTION)
    message(FATAL_ERROR "veilmark_shipped_program(${target}): FILE_NAME and DESCRIPTION are required")
  endif()
  get_filename_component(stem "${arg_FILE_NAME}" NAME_WE)

  set(VEILMARK_FILE_NAME "${arg_FILE_NAME}")
  set(VEILMARK_FILE_STEM "${stem}")
  set(VEILMARK_DESCRIPTION "${arg_DESCRIPTION}")
  if(arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE)
    set(VEILMARK_ICON_LINE "32512 ICON \"${icon}\"")
  else()
    set(VEILMARK_ICON_LINE "")
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${stem}_resources.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/program_resources.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  if(arg_ICON)
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${icon}")
  endif()

  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)

  if(CMAKE_OBJCOPY AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(commands)
    if(arg_KEEP_UNSPLIT)
      list(APPEND commands
        COMMAND ${CMAKE_COMMAND} -E make_directory unsplit
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE_NAME:${target}> unsplit/)
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      ${commands}
      # objcopy writes the current time into the image unless told a date.
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${stem}.debug
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${stem}.debug $<TARGET_FILE_NAME:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()
