# Installing and packaging.
#
# Component "console": the console binary into the prefix's bin/, the
# resource set at the fixed directory it reads whatever the prefix, and its
# start-up files (systemd unit, init script, defaults file, the busybox
# inittab line), a manual page and the package's documents.
# Component "sim": launcher-sim with its demo root, for designers on a PC.
#
# A plain `cmake --install` installs the component of the build's own side:
# the console component from a cross build, the sim component from a PC
# build; the other one only when asked for with --component.
#
#   cmake --install build/armhf --component console [--prefix /usr]   (DESTDIR honoured)
#   cpack --preset armhf      the console's .deb (armhf) in build/packages
#   cpack --preset default    launcher-sim's .deb (amd64) in build/packages
#
# Files that name installed paths (the unit's ExecStart, the init script's
# binary) are written at install time from the prefix of that install, so
# `cmake --install --prefix` and the package (prefix /usr) both get theirs.
include(GNUInstallDirs)

set(LAUNCHER_RES_DIR /usr/local/share/minigui/res)  # platform/paths.h
set(LAUNCHER_INITDIR /etc/init.d CACHE PATH "Where the init script is installed")
set(LAUNCHER_DEFAULTSDIR /etc/default CACHE PATH "Where the start-up files' settings file is installed")
set(LAUNCHER_SYSTEMD_UNITDIR "" CACHE PATH
  "Where the systemd unit is installed (empty: /lib/systemd/system for the prefix /usr, else PREFIX/lib/systemd/system)")
set(LAUNCHER_PACKAGE_MAINTAINER "Console launcher maintainers <launcher@example.org>" CACHE STRING
  "The packages' maintainer")

if(CMAKE_CROSSCOMPILING)
  set(console_only_when_asked)
  set(sim_only_when_asked EXCLUDE_FROM_ALL)
else()
  set(console_only_when_asked EXCLUDE_FROM_ALL)
  set(sim_only_when_asked)
endif()

# ---- console ---------------------------------------------------------------
install(TARGETS launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console ${console_only_when_asked})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/res/images ${CMAKE_SOURCE_DIR}/res/font ${CMAKE_SOURCE_DIR}/res/music
  DESTINATION ${LAUNCHER_RES_DIR} COMPONENT console ${console_only_when_asked})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/default RENAME launcher
  DESTINATION ${LAUNCHER_DEFAULTSDIR} COMPONENT console ${console_only_when_asked})

string(TIMESTAMP LAUNCHER_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
set(LAUNCHER_PACKAGING_STAGE ${CMAKE_BINARY_DIR}/packaging)

# The install-time part runs in the install script, with the prefix of that
# install (cmake/install_startup.cmake); these are the build's facts for it.
set(LAUNCHER_INSTALL_CONTEXT "
  set(src \"${CMAKE_SOURCE_DIR}\")
  set(stage \"${LAUNCHER_PACKAGING_STAGE}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(LAUNCHER_PACKAGE_MAINTAINER \"${LAUNCHER_PACKAGE_MAINTAINER}\")
  set(LAUNCHER_PACKAGE_DATE \"${LAUNCHER_PACKAGE_DATE}\")
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(datadir \"${CMAKE_INSTALL_DATADIR}\")
  set(unitdir \"${LAUNCHER_SYSTEMD_UNITDIR}\")
  set(LAUNCHER_DEFAULTS_FILE \"${LAUNCHER_DEFAULTSDIR}/launcher\")
  set(LAUNCHER_INITD_SCRIPT \"${LAUNCHER_INITDIR}/launcher\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_startup.cmake\")
")
install(CODE "${LAUNCHER_INSTALL_CONTEXT} launcher_install_startup()" COMPONENT console ${console_only_when_asked})

# ---- sim -------------------------------------------------------------------
# The demo root is made afresh for the install: the build's own copy is the
# working root of build-tree runs and holds their FIFOs and card state.
if(LAUNCHER_BUILD_SIM)
  install(TARGETS launcher-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim ${sim_only_when_asked})
  install(CODE "${LAUNCHER_INSTALL_CONTEXT} launcher_install_sim()" COMPONENT sim ${sim_only_when_asked})
endif()

# ---- packages --------------------------------------------------------------
set(CPACK_PACKAGE_NAME launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LAUNCHER_PACKAGE_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Install into the staging root with DESTDIR and the real prefix: the
# absolute destinations (/etc, the resource directory) land inside the
# package, and the paths written into the start-up files are the real ones.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME launcher)
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "full-screen front end of the game console
The console's launcher: start-up pictures, the menu of the six built-in
games, the micro SD card's storage dialog and game browser, and the factory
test pages, drawn straight into a DRM/KMS scan-out buffer, driven by the
gamepads' input event devices and the kernel's hot-plug messages, with sound
effects through ALSA. It starts at boot on the first virtual terminal
(systemd unit, init script, or a busybox inittab line) and again whenever
it ends.")
# The files under /etc are the integrator's to change: conffiles.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "${LAUNCHER_DEFAULTSDIR}/launcher\n${LAUNCHER_INITDIR}/launcher\n")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)

set(CPACK_DEBIAN_SIM_PACKAGE_NAME launcher-sim)
set(CPACK_COMPONENT_SIM_DESCRIPTION "console launcher running on a PC, for designers
launcher-sim is the console's launcher linked with a virtual KMS device, with
every fixed path resolved under a root directory and the gamepad, the card
and the hot-plug messages fed from a window or a control script. It comes
with a demo root: the resource set, stand-in game scripts and a card of
about 300 game files.")

if(CMAKE_CROSSCOMPILING)
  set(CPACK_COMPONENTS_ALL console)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE LAUNCHER_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(LAUNCHER_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${LAUNCHER_DEB_ARCH})
  endif()
else()
  set(CPACK_COMPONENTS_ALL sim)
endif()
# Read by cpack when it runs: dpkg-shlibdeps of a cross build must look at
# the multiarch libraries of the package's architecture, with its objdump.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackLauncher.cmake)
# The files' times in the package are the last commit's, unless
# SOURCE_DATE_EPOCH is set when cpack runs.
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)\n  set(ENV{DEB_HOST_ARCH} \"\${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\")\nendif()\n"
  "include(\"${CMAKE_SOURCE_DIR}/cmake/source_date_epoch.cmake\")\n"
  "launcher_source_date_epoch(\"${CMAKE_SOURCE_DIR}\")\n")
include(CPack)
