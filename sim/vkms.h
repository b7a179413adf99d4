// The virtual KMS device: a user-space stand-in for a DRM/KMS device at the
// libdrm interface. vkms.cpp implements the libdrm entry points that the
// display code calls (drmOpen, drmIoctl, drmModeGetResources, ...), and is
// linked in place of libdrm into launcher-sim and the display tests. This
// header is its own control and read-back interface for those programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VkmsMode {
    uint32_t hdisplay;
    uint32_t vdisplay;
    uint32_t vrefresh;
};

struct VkmsConnector {
    uint32_t id;
    bool connected;
    std::vector<VkmsMode> modes;  // in the order the device lists them
    uint32_t encoder_id;          // current encoder, 0 = none
};

struct VkmsEncoder {
    uint32_t id;
    uint32_t crtc_id;         // current CRTC, 0 = none
    uint32_t possible_crtcs;  // bit i = i-th CRTC of the resources
};

struct VkmsCrtc {
    uint32_t id;
};

enum VkmsPlaneType { VKMS_PLANE_OVERLAY = 0, VKMS_PLANE_PRIMARY = 1, VKMS_PLANE_CURSOR = 2 };

struct VkmsPlane {
    uint32_t id;
    VkmsPlaneType type;
    uint32_t possible_crtcs;
};

struct VkmsTopology {
    std::vector<VkmsConnector> connectors;
    std::vector<VkmsEncoder> encoders;
    std::vector<VkmsCrtc> crtcs;
    std::vector<VkmsPlane> planes;
    uint32_t pitch_align;  // dumb-buffer pitches are rounded up to this many bytes (>= 1)
};

// One connected connector listing 1920x1080, 1280x720 and 800x600, one
// encoder, one CRTC, one primary plane.
VkmsTopology vkms_default_topology();

// Parses the text form of a topology (documented in the README). On failure
// returns false and describes the fault (with its line number) in `error`.
bool vkms_parse_topology(const std::string& text, VkmsTopology* out, std::string* error);

// Replaces the device with a fresh one of this topology; every object, buffer
// and switch is reset. Must not be called while a descriptor is open.
void vkms_configure(const VkmsTopology& topology);

// Test switches; each stays until it is switched off again.
enum VkmsFailure {
    VKMS_FAIL_OPEN,        // drmOpen finds no device
    VKMS_FAIL_RESOURCES,   // drmModeGetResources fails
    VKMS_FAIL_SET_CRTC,    // drmModeSetCrtc fails
    VKMS_FAIL_ADD_FB,      // drmModeAddFB2 fails
    VKMS_FAIL_SET_PLANE,   // drmModeSetPlane fails
    VKMS_FAIL_SETUP,       // every display set-up fails (resources and mode set)
};
void vkms_set_failure(VkmsFailure which, bool on);

// Another program puts a framebuffer of its own on the plane (as a video
// player does), or turns the plane off.
void vkms_steal_plane(uint32_t plane_id);
void vkms_plane_off(uint32_t plane_id);

// Live objects and calls, for tests that check that nothing leaks.
struct VkmsCounts {
    int open_fds;
    int dumb_buffers;
    int framebuffers;
    int mappings;      // maps requested with the map-dumb request and not yet unmapped
    int get_plane_calls;
    int set_plane_calls;
    int set_crtc_calls;
};
VkmsCounts vkms_counts();

struct VkmsPlaneState {
    uint32_t crtc_id;
    uint32_t fb_id;  // 0 = off
    int32_t crtc_x, crtc_y;
    uint32_t crtc_w, crtc_h;
    uint32_t src_x, src_y, src_w, src_h;  // 16.16 fixed point
};
bool vkms_plane_state(uint32_t plane_id, VkmsPlaneState* out);

// What the display shows: the primary plane's framebuffer, its source
// rectangle scaled onto its destination on the active mode, as 8-bit R, G, B
// rows of the mode's size. False when no CRTC is active. Safe to call from
// another thread while the launcher draws (the pixels are read through the
// device's memory file, not through the launcher's mapping).
bool vkms_snapshot(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height);

// Changes whenever what the display shows may have changed through a mode
// set, a plane change or a framebuffer change (not through pixel writes).
uint32_t vkms_generation();
