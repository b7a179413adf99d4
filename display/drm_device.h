// The DRM device: opens it, chooses connector, mode, CRTC and primary plane,
// sets the mode with a CRTC buffer of its own and allocates the draw buffer
// that becomes the Screen. drm_present (screen.cpp) redoes the set-up through
// drm_teardown/drm_setup when another program has taken the plane.
//
// Configuration: the connector file and the mode file are both the file named
// by $DRM_CONNECTOR_CFG_PATH when it is set, otherwise /tmp/drm_connector.cfg
// and /tmp/drm_mode.cfg; $MINIGUI_DRM_FB_MODE ("WxH") sets the draw-buffer
// size apart from the mode.
//
// No locks: callers keep fb_init, fb_release and drm_present apart.
#pragma once

#include <cstdint>
#include <xf86drmMode.h>

struct DrmBo;

struct DrmDevice {
    int fd;
    int fb_width;  // draw-buffer size, chosen by the first drm_setup and kept after
    int fb_height;
    int mode_width;  // hdisplay of the mode set; 0 when torn down
    int mode_height;
    DrmBo* fbs[1];  // draw-buffer slots
    int fb_index;
    unsigned int fb_count;
    int fb_bpp;
    drmModeRes* resources;  // held from drm_setup to drm_teardown
    uint32_t connector_id;
    uint32_t crtc_id;
    uint32_t plane_id;
    uint32_t shown_fb_id;  // what drm_present last put on the plane; 0 after drm_setup
    DrmBo* crtc_bo[1];     // the buffer given to the mode set; never drawn into
    int reset_pending;
};

// The single device, or null when none exists.
DrmDevice* drm_device();

// Opens and sets up the device and allocates fb_count (at most 1) draw
// buffers. 0, or -1 with nothing opened or held.
int drm_init(int fb_count, int bpp);
// Destroys everything drm_init built. Always 0; harmless without a device.
int drm_exit();

// Chooses connector, mode, CRTC and plane, sets the mode, chooses the
// draw-buffer size. On failure the set-up is torn down and -1 returned.
int drm_setup(DrmDevice* dev);
// Undoes drm_setup; keeps the descriptor, the draw buffers and their size.
void drm_teardown(DrmDevice* dev);

int drm_alloc_fbs(DrmDevice* dev, unsigned int count, int bpp);
void drm_free_fbs(DrmDevice* dev);

// Selection steps. Each result is a libdrm description that the caller frees
// (drm_find_mode points into the connector's mode list instead).
drmModeConnector* drm_find_connector(DrmDevice* dev);
drmModeConnector* drm_get_connected_connector(DrmDevice* dev, uint32_t id);
drmModeModeInfo* drm_find_mode(DrmDevice* dev, drmModeConnector* connector);
drmModeCrtc* drm_find_crtc(DrmDevice* dev, drmModeConnector* connector);
drmModePlane* drm_find_plane(DrmDevice* dev, drmModeCrtc* crtc);
drmModePlane* drm_plane_matches(DrmDevice* dev, uint32_t plane_id, int crtc_index);
bool drm_plane_is_primary(DrmDevice* dev, uint32_t plane_id);
void drm_choose_fb_size(DrmDevice* dev);

// The configuration readers. The connector id as atoi reads it, or -1 when
// the file gives nothing; the sizes give 0 with both outputs set, or -1 with
// both untouched.
int drm_read_connector_cfg();
int drm_read_mode_cfg(int* width, int* height);
int drm_read_env_fb_mode(int* width, int* height);
