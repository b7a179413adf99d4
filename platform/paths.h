// Every fixed path of the launcher, in one place.
//
// On the console the paths are used as they stand. The PC build moves all of
// them under a root directory with paths_set_root(); nothing else in the tree
// knows about the root. Always go through sys_path() (or shell_line_path()
// and shell_path() of platform/shell.h when the path becomes part of a shell
// command line) rather than using a constant directly.
//
// A path is built in a fixed buffer, as libdrm builds its device names, so
// that opening a fixed path never allocates and cannot fail for want of
// memory. The console's paths fit its 256-byte path buffers; the PC build's
// root comes in front of them, so the buffer has room for the longest path
// the system takes, and a root that would not leave 256 bytes after it is
// refused when it is set.
#pragma once

#include <climits>
#include <string>

#define PATH_IMAGES_DIR "/usr/local/share/minigui/res/images/"
#define PATH_MUSIC_DIR "/usr/local/share/minigui/res/music/"
#define PATH_FONT_DIR "/usr/local/share/minigui/res/font/"
#define PATH_FONT_FILE PATH_FONT_DIR "18x32.png"
#define PATH_LOGO_VIDEO PATH_IMAGES_DIR "logo.mp4"
#define PATH_FFPLAY "/usr/bin/ffplay"
#define PATH_START_SH "/data/start.sh"
#define PATH_START_SDCARD_SH "/data/start_sdcard.sh"
#define PATH_RETROARCH_DIR "/usr/lib/libretro/retroarch"
#define PATH_RETROARCH_CFG PATH_RETROARCH_DIR "/retroarch.cfg"
#define PATH_INPUT_DEV_FMT "/dev/input/event%d"
#define PATH_SD_BLOCK_DEV "/dev/mmcblk0"
#define PATH_SDCARD "/sdcard"
#define PATH_SDCARD_GAME_DIR "/sdcard/game"
#define PATH_TEST_MARKER "/sdcard/game/KTR48_test.txt"
#define PATH_VERSION_FILE "/etc/version"
#define PATH_DRM_CONNECTOR_CFG "/tmp/drm_connector.cfg"
#define PATH_DRM_MODE_CFG "/tmp/drm_mode.cfg"
#define PATH_DRM_CARD "/dev/dri/card0"
#define PATH_DROP_CACHES "/proc/sys/vm/drop_caches"
#define PATH_SOUND_MOVE PATH_MUSIC_DIR "menu_change.wav"
#define PATH_SOUND_SELECT PATH_MUSIC_DIR "select_ding.wav"

// Room that a fixed path, or the images directory and a picture's name, may
// take behind the root.
#define PATH_FIXED_BYTES 256

// A path as the process opens it.
struct SysPath {
    char text[PATH_MAX];
    const char* c_str() const { return text; }
};

// Sets the directory under which every fixed path is resolved. An empty
// string (the default) leaves the paths as they stand. Call before any thread
// starts; the root is not changed afterwards. -1, with the root left as it
// was, when the root is longer than PATH_MAX - PATH_FIXED_BYTES bytes
// (without its trailing slashes).
int paths_set_root(const std::string& root);
const std::string& paths_root();

// The fixed path `fixed` (which begins with '/') as the process must open it.
// Empty when it does not fit (a `fixed` longer than PATH_FIXED_BYTES under a
// root of the greatest length), so that opening it fails.
SysPath sys_path(const char* fixed);

// A resource picture: the images directory followed by the name that the
// printf `format` gives ("legal.jpg", "game_%d.png"). Empty when it does not
// fit, as sys_path.
SysPath image_path(const char* format, ...) __attribute__((format(printf, 1, 2)));
