# launcher_source_date_epoch(SOURCE_DIR): sets the environment's
# SOURCE_DATE_EPOCH to the time of SOURCE_DIR's last commit when it is not set
# already (and the tree is a git checkout), for the dates that configure
# writes (string(TIMESTAMP)) and the files' times in the packages (cpack).
# Included by the build and, at pack time, by cpack's project file.
function(launcher_source_date_epoch source_dir)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
  endif()
  find_program(LAUNCHER_GIT git)
  if(NOT LAUNCHER_GIT)
    return()
  endif()
  execute_process(COMMAND ${LAUNCHER_GIT} -C ${source_dir} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endfunction()
