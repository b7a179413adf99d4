# The flags the project sets itself, whatever toolchain file, CMAKE_<LANG>_FLAGS
# or build type an integrator brings: large files and 64-bit time on 32-bit
# targets, the distribution's hardening set, and builds that do not depend on
# where the tree or the build directory lie.
include(CheckCSourceCompiles)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# ---- 32-bit targets: 64-bit file offsets and time --------------------------
# Without 64-bit offsets a 32-bit program's stat/lstat fails with EOVERFLOW on
# files of 2 GiB and more (ROM images on the card) and its readdir fails on
# file systems that hand out 64-bit directory cookies, which every PC file
# system does for a program run under qemu's user-mode emulation. 64-bit time
# (glibc 2.34 and later, only together with 64-bit offsets) keeps the clock
# and file times right after 2038. No library interface the launcher calls
# passes a time_t or a struct timeval/timespec (alsa-lib's time stamps are
# not used), so the libraries' own time_t does not matter. The input event
# record stays the kernel's 16 bytes: linux/input.h gives it two
# __kernel_ulong_t fields in place of the struct timeval when the C library
# uses 64-bit time (launcher/input.cpp checks the size).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  check_c_source_compiles("
    #include <sys/types.h>
    #include <time.h>
    _Static_assert(sizeof(time_t) == 8, \"64-bit time_t\");
    _Static_assert(sizeof(off_t) == 8, \"64-bit off_t\");
    int main(void) { return 0; }" LAUNCHER_HAVE_TIME_BITS_64)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(LAUNCHER_HAVE_TIME_BITS_64)
    add_compile_definitions(_TIME_BITS=64)
  endif()
endif()

# ---- hardening -------------------------------------------------------------
# Position-independent executables, stack protector, stack clash protection,
# fortified C library calls where the code is optimised, and a read-only GOT
# bound at start-up. LAUNCHER_HARDENING=OFF leaves all of it to the flags
# brought in. _FORTIFY_SOURCE stays out of the sanitizer builds (their
# interceptors check those calls) and is not set again when the flags
# brought in already set it.
if(LAUNCHER_HARDENING)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "LAUNCHER_HAVE${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      add_compile_options(${flag})
    endif()
  endforeach()
  set(flags_brought)
  foreach(config "" _RELEASE _RELWITHDEBINFO _MINSIZEREL)
    string(APPEND flags_brought " ${CMAKE_C_FLAGS${config}} ${CMAKE_CXX_FLAGS${config}}")
  endforeach()
  if(LAUNCHER_SANITIZE STREQUAL "" AND NOT flags_brought MATCHES "_FORTIFY_SOURCE")
    add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# ---- reproducible builds ---------------------------------------------------
# The build's files name the tree and the build directory by these short
# names (file names in assertions and debug information), so two builds of one
# commit in different places give the same binary, build id included. The
# date written into the packages is the last commit's (SOURCE_DATE_EPOCH,
# unless it is set already; see source_date_epoch.cmake), so a rebuild gives
# the same packages.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
include(${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
launcher_source_date_epoch(${CMAKE_SOURCE_DIR})
