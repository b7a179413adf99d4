// DRM dumb buffers: kernel memory for the display device, mapped into the
// launcher and registered as a framebuffer so that a CRTC or a plane can scan
// it out. One buffer at a time; which buffers exist is decided by drm_device.
#pragma once

#include <cstdint>

struct DrmBo {
    void* map;        // start of the mapping; null when not mapped
    uint32_t size;    // bytes, as the create request reported them (low 32 bits)
    uint32_t pitch;   // bytes per row, as the create request reported them
    uint32_t handle;  // dumb-buffer handle; 0 = none
    uint32_t fb_id;   // framebuffer id; 0 = none
};

// Creates, maps and registers a buffer of width x height at bpp bits per
// pixel (32: XRGB8888, anything else: RGB565). Null on failure, with nothing
// left held; the caller owns the result and frees it with bo_destroy.
DrmBo* bo_create(int fd, int width, int height, int bpp);

// Maps the whole buffer. 0, the non-zero result of the map request, or -1
// when mmap fails.
int bo_map(int fd, DrmBo* bo);
void bo_unmap(int fd, DrmBo* bo);

// Releases whatever the record holds (framebuffer, mapping, handle), in that
// order, and frees it. Takes a record in any state of construction; null is
// ignored.
void bo_destroy(int fd, DrmBo* bo);
