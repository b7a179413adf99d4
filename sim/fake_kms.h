// fake_kms: a user-space stand-in for libdrm and a DRM/KMS device at the
// libdrm interface. fake_kms_libdrm.cpp implements the libdrm entry points
// that the display code calls (drmOpen, drmIoctl, drmModeGetResources, ...),
// and the whole is linked in place of libdrm into launcher-sim and the
// display tests. This header is its own control and read-back interface for
// those programs.
//
// The device behaves as libdrm and the kernel's mode-setting interface do
// where a client can tell:
// - The device is one memory file (memfd "fake_kms"). drmOpen finds it by its
//   driver's name, FAKE_KMS_DRIVER, and gives a new descriptor on it (without
//   close-on-exec); drmOpen(NULL, NULL) finds nothing and gives -1, as
//   libdrm's does. The device's node is the fixed path "/dev/dri/card0"
//   under the root of the fixed paths (platform/paths.h): when there is a
//   root, fake_kms_configure makes that a link to the memory file, so that
//   the display code's plain open() of the node gives a descriptor on the
//   device, which is taken as one of the device's from its first request
//   on. Without a root no node is made; the machine's /dev is never touched.
// - Dumb buffers are carved out of the memory file at page-aligned offsets,
//   with their memory allocated when they are created and given back when
//   they are gone (FakeKmsCounts::memory_bytes), and the map-dumb request
//   returns the offset, so mmap on a descriptor maps the buffer. Pitches are
//   width * bytes per pixel rounded up to the topology's pitch_align.
// - Handles and framebuffers belong to the descriptor that made them;
//   drmClose releases what the descriptor still holds, as the kernel does on
//   close (counted in FakeKmsCounts::left_at_close).
// - Errors are the kernel's: EINVAL for a zero, oversized or overflowing dumb
//   buffer (16384 pixels a side at most), a bad framebuffer layout, a format
//   other than XR24/AR24/RG16, a plane or connector that cannot reach the CRTC,
//   a mode without a framebuffer; ENOENT for an unknown handle, framebuffer or
//   object id (or an object of another type); ENOSPC for a viewport or a
//   source rectangle outside the framebuffer; ENOMEM beyond 1 GiB or when the
//   memory cannot be had. The drmModeSet*, AddFB2 and RmFB calls return
//   -errno, drmIoctl -1 with errno, the drmModeGet* calls null with errno.
//   Switched-on failures give EIO.
// - Without DRM_CLIENT_CAP_UNIVERSAL_PLANES the plane list holds only the
//   overlay planes. Each plane has the immutable enum property "type"
//   (Overlay 0, Primary 1, Cursor 2) and the range property "zpos".
// - drmModeSetCrtc puts its framebuffer on the CRTC's primary plane (the first
//   primary plane that can serve the CRTC) over the whole mode, routes each
//   connector through its current encoder when that can drive the CRTC, else
//   through the first encoder that can, and takes the connectors from any
//   other CRTC (which goes off when left without one). drmModeSetPlane
//   records source (16.16) and destination rectangles; any scaling is
//   allowed; a disabled CRTC refuses planes. Removing a framebuffer turns off
//   every plane that shows it, and the CRTC of a primary plane among them.
//
// The text form of a topology (fake_kms_parse_topology, launcher-sim's
// --topology) is described in docs/pc-build.md, "Topology file".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The stand-in's driver name, by which drmOpen finds it.
constexpr const char FAKE_KMS_DRIVER[] = "fake_kms";

struct FakeKmsMode {
    uint32_t hdisplay;
    uint32_t vdisplay;
    uint32_t vrefresh;
};

struct FakeKmsConnector {
    uint32_t id;
    bool connected;
    std::vector<FakeKmsMode> modes;  // in the order the device lists them
    uint32_t encoder_id;             // current encoder, 0 = none
};

struct FakeKmsEncoder {
    uint32_t id;
    uint32_t crtc_id;         // current CRTC, 0 = none
    uint32_t possible_crtcs;  // bit i = i-th CRTC of the resources
};

struct FakeKmsCrtc {
    uint32_t id;
};

enum FakeKmsPlaneType { FAKE_KMS_PLANE_OVERLAY = 0, FAKE_KMS_PLANE_PRIMARY = 1, FAKE_KMS_PLANE_CURSOR = 2 };

struct FakeKmsPlane {
    uint32_t id;
    FakeKmsPlaneType type;
    uint32_t possible_crtcs;
};

struct FakeKmsTopology {
    std::vector<FakeKmsConnector> connectors;
    std::vector<FakeKmsEncoder> encoders;
    std::vector<FakeKmsCrtc> crtcs;
    std::vector<FakeKmsPlane> planes;
    uint32_t pitch_align;  // dumb-buffer pitches are rounded up to this many bytes (>= 1)
};

// One connected connector listing 1920x1080, 1280x720 and 800x600, one
// encoder, one CRTC, one primary plane.
FakeKmsTopology fake_kms_default_topology();

// Parses the text form of a topology (docs/pc-build.md). On failure
// returns false and describes the fault (with its line number) in `error`.
bool fake_kms_parse_topology(const std::string& text, FakeKmsTopology* out, std::string* error);

// The parser's table as the page's grammar writes it, one line a kind of
// line: "encoder ID [crtc=ID] [possible=MASK]", with its note in parentheses
// where it has one.
std::vector<std::string> fake_kms_topology_syntax();

// Replaces the device with a fresh one of this topology; every object, buffer
// and switch is reset. Must not be called while a descriptor is open.
void fake_kms_configure(const FakeKmsTopology& topology);

// Test switches; each stays until it is switched off again.
enum FakeKmsFailure {
    FAKE_KMS_FAIL_OPEN,         // drmOpen finds no device and the node is gone
    FAKE_KMS_FAIL_RESOURCES,    // drmModeGetResources fails
    FAKE_KMS_FAIL_SET_CRTC,     // drmModeSetCrtc fails
    FAKE_KMS_FAIL_ADD_FB,       // drmModeAddFB2 fails
    FAKE_KMS_FAIL_SET_PLANE,    // drmModeSetPlane fails
    FAKE_KMS_FAIL_SETUP,        // every display set-up fails (resources and mode set)
    FAKE_KMS_FAIL_CREATE_DUMB,  // the create-dumb request fails
    FAKE_KMS_FAIL_MAP_DUMB,     // the map-dumb request fails
};
void fake_kms_set_failure(FakeKmsFailure which, bool on);

// Another program puts a framebuffer of its own on the plane (as a video
// player does), or turns the plane off. The stolen plane shows a solid
// colour, FAKE_KMS_FOREIGN_RGB, over the whole mode of its CRTC (the first active
// CRTC it can serve when it has none); the foreign framebuffer goes away once
// nothing shows it.
constexpr uint32_t FAKE_KMS_FOREIGN_RGB = 0xff00ff;
void fake_kms_steal_plane(uint32_t plane_id);
void fake_kms_plane_off(uint32_t plane_id);

// Live objects and calls, for tests that check that nothing leaks.
struct FakeKmsCounts {
    int open_fds;
    int dumb_buffers;
    int framebuffers;
    int mappings;  // buffers of which some part is mapped in this process
    int get_plane_calls;
    int set_plane_calls;
    int set_crtc_calls;
    int descriptions;   // libdrm descriptions handed out and not yet freed
    int left_at_close;  // handles and framebuffers that drmClose had to release
    // Bytes the device's memory holds for its buffers (the memory file's
    // allocated blocks). A buffer's memory goes back, as the kernel gives it
    // back, once its handle is destroyed (or its descriptor closed), no
    // framebuffer uses it and no part of it is mapped; an unmapping is seen
    // at the drmUnmap that makes it, or at the next fake_kms_counts.
    uint64_t memory_bytes;
};
// Objects held by launcher descriptors; the call counters and left_at_close
// count from the last fake_kms_configure.
FakeKmsCounts fake_kms_counts();

struct FakeKmsCrtcState {
    bool active;
    uint32_t fb_id;  // what the CRTC's primary plane shows
    uint32_t hdisplay, vdisplay;
    std::vector<uint32_t> connectors;
};
bool fake_kms_crtc_state(uint32_t crtc_id, FakeKmsCrtcState* out);

struct FakeKmsFbInfo {
    uint32_t width, height;
    uint32_t format;  // DRM fourcc
    uint32_t pitch;
    bool foreign;  // put there by fake_kms_steal_plane
};
bool fake_kms_fb_info(uint32_t fb_id, FakeKmsFbInfo* out);

struct FakeKmsPlaneState {
    uint32_t crtc_id;
    uint32_t fb_id;  // 0 = off
    int32_t crtc_x, crtc_y;
    uint32_t crtc_w, crtc_h;
    uint32_t src_x, src_y, src_w, src_h;  // 16.16 fixed point
};
bool fake_kms_plane_state(uint32_t plane_id, FakeKmsPlaneState* out);

// What the display shows: the primary plane's framebuffer, its source
// rectangle scaled (nearest neighbour) onto its destination on the active
// mode, then the overlay and cursor planes of that CRTC over it, black where
// nothing is shown; as 8-bit R, G, B rows of the mode's size. The first
// active CRTC of the list is read. False when no CRTC is active. Safe to call from
// another thread while the launcher draws (the pixels are read through the
// device's memory file, not through the launcher's mapping).
bool fake_kms_snapshot(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height);

// Changes whenever what the display shows may have changed through a mode
// set, a plane change or a framebuffer change (not through pixel writes).
uint32_t fake_kms_generation();

// A fingerprint of what the display shows: the generation and a hash of the
// bytes of every framebuffer on the shown CRTC, so that it changes with the
// pixels too (a write through any mapping of the buffer). One read of those
// bytes; for a window that redraws only when something changed.
uint64_t fake_kms_shown_fingerprint();
