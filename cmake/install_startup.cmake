# Run by the install script (see packaging.cmake), never at configure time:
# writes the files that name installed paths from the prefix of this install
# into the build tree's staging folder, then installs them. The variables
# (src, stage, bindir, ...) come from the install code that includes this
# file (LAUNCHER_INSTALL_CONTEXT).
set(prefix "${CMAKE_INSTALL_PREFIX}")
# A staging folder for each destination: installs that run at once (cpack's
# and a plain install of one build, as the tests do) write no file twice.
string(MD5 destination "$ENV{DESTDIR}|${prefix}")
set(stage "${stage}/${destination}")

function(launcher_gzip in out)
  # -n: no name or time stamp in the header, so the result is reproducible.
  execute_process(COMMAND gzip -9n -c ${in} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in} failed")
  endif()
endfunction()

# The package's documents: copyright (every part's licence), the built-in
# font's notice and licence, changelog and manual page of NAME.
function(launcher_install_docs name)
  set(doc ${stage}/${name})
  file(MAKE_DIRECTORY ${doc})
  configure_file(${src}/packaging/changelog.in ${doc}/changelog @ONLY)
  file(READ ${doc}/changelog text)
  string(REGEX REPLACE "^launcher " "${name} " text "${text}")
  file(WRITE ${doc}/changelog "${text}")
  launcher_gzip(${doc}/changelog ${doc}/changelog.gz)
  configure_file(${src}/packaging/${name}.1.in ${doc}/${name}.1 @ONLY)
  launcher_gzip(${doc}/${name}.1 ${doc}/${name}.1.gz)
  file(INSTALL ${src}/packaging/copyright ${src}/packaging/OFL-1.1 ${doc}/changelog.gz DESTINATION ${prefix}/share/doc/${name}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL ${doc}/${name}.1.gz DESTINATION ${prefix}/share/man/man1
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

function(launcher_install_startup)
  if(NOT unitdir)
    if(prefix STREQUAL "/usr")
      set(unitdir /lib/systemd/system)
    else()
      set(unitdir ${prefix}/lib/systemd/system)
    endif()
  endif()
  set(LAUNCHER_BINARY ${prefix}/${bindir}/launcher)
  set(LAUNCHER_INITTAB_FILE ${prefix}/${datadir}/launcher/inittab)
  set(LAUNCHER_SYSTEMD_UNIT ${unitdir}/launcher.service)
  set(out ${stage}/console)
  file(MAKE_DIRECTORY ${out})
  foreach(f launcher.service inittab)
    configure_file(${src}/packaging/${f}.in ${out}/${f} @ONLY)
  endforeach()
  configure_file(${src}/packaging/launcher.init.in ${out}/launcher @ONLY)
  set(r OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(x OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  get_filename_component(initdir ${LAUNCHER_INITD_SCRIPT} DIRECTORY)
  get_filename_component(inittabdir ${LAUNCHER_INITTAB_FILE} DIRECTORY)
  file(INSTALL ${out}/launcher DESTINATION ${initdir} FILE_PERMISSIONS ${x})
  file(INSTALL ${out}/launcher.service DESTINATION ${unitdir} FILE_PERMISSIONS ${r})
  file(INSTALL ${out}/inittab DESTINATION ${inittabdir} FILE_PERMISSIONS ${r})
  if(prefix STREQUAL "/usr")  # the Debian package: why its resources are under /usr/local
    file(INSTALL ${src}/packaging/lintian-overrides DESTINATION ${prefix}/share/lintian/overrides
      RENAME launcher FILE_PERMISSIONS ${r})
  endif()
  launcher_install_docs(launcher)
endfunction()

function(launcher_install_sim)
  set(root ${stage}/demo-root)
  execute_process(COMMAND python3 ${src}/sim/demo/make_demo_root.py
    --res ${src}/res --files ${src}/sim/demo/files --out ${root} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make_demo_root.py failed")
  endif()
  set(LAUNCHER_SIM_DEMO_ROOT ${prefix}/${datadir}/launcher-sim/demo-root)
  file(INSTALL ${root}/ DESTINATION ${LAUNCHER_SIM_DEMO_ROOT} USE_SOURCE_PERMISSIONS)
  if(prefix STREQUAL "/usr")  # the Debian package
    file(INSTALL ${src}/packaging/lintian-overrides-sim DESTINATION ${prefix}/share/lintian/overrides
      RENAME launcher-sim FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  launcher_install_docs(launcher-sim)
endfunction()
