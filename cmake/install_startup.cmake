# Run by the install script (see packaging.cmake), never at configure time:
# writes the files that name installed paths from the prefix of this install
# into the build tree's staging folder, then installs them. The variables
# come from the install code that includes this file.

function(launcher_gzip in out)
  # -n: no name or time stamp in the header, so the result is reproducible.
  execute_process(COMMAND gzip -9n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed")
  endif()
endfunction()

# The package's documents: copyright, changelog and manual page of NAME.
function(launcher_install_docs name)
  set(doc ${stage}/${name})
  file(MAKE_DIRECTORY ${doc})
  configure_file(${src}/changelog.in ${doc}/changelog @ONLY)
  file(READ ${doc}/changelog text)
  string(REGEX REPLACE "^launcher " "${name} " text "${text}")
  file(WRITE ${doc}/changelog "${text}")
  launcher_gzip(${doc}/changelog ${doc}/changelog.gz)
  configure_file(${src}/${name}.1.in ${doc}/${name}.1 @ONLY)
  launcher_gzip(${doc}/${name}.1 ${doc}/${name}.1.gz)
  file(INSTALL ${src}/copyright ${doc}/changelog.gz DESTINATION ${prefix}/share/doc/${name}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${doc}/${name}.1.gz DESTINATION ${prefix}/share/man/man1
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(launcher_install_startup)
  set(out ${stage}/console)
  file(MAKE_DIRECTORY ${out})
  foreach(f launcher.service inittab)
    configure_file(${src}/${f}.in ${out}/${f} @ONLY)
  endforeach()
  configure_file(${src}/launcher.init.in ${out}/launcher @ONLY)
  set(r OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(x OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  get_filename_component(unitdir ${LAUNCHER_SYSTEMD_UNIT} DIRECTORY)
  get_filename_component(initdir ${LAUNCHER_INITD_SCRIPT} DIRECTORY)
  get_filename_component(inittabdir ${LAUNCHER_INITTAB_FILE} DIRECTORY)
  file(INSTALL ${out}/launcher DESTINATION ${initdir} FILE_PERMISSIONS ${x})
  file(INSTALL ${out}/launcher.service DESTINATION ${unitdir} FILE_PERMISSIONS ${r})
  file(INSTALL ${out}/inittab DESTINATION ${inittabdir} FILE_PERMISSIONS ${r})
  if(prefix STREQUAL "/usr")  # the Debian package: why its resources are under /usr/local
    file(INSTALL ${src}/lintian-overrides DESTINATION ${prefix}/share/lintian/overrides
      RENAME launcher FILE_PERMISSIONS ${r})
  endif()
  launcher_install_docs(launcher)
endfunction()

function(launcher_install_sim_docs)
  launcher_install_docs(launcher-sim)
endfunction()
