// The device record of fake_kms and the helpers its files share. Only the
// fake_kms*.cpp files include this; everything here is called with
// fake_kms::lock held.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <vector>

#include <xf86drm.h>
#include <xf86drmMode.h>

#include "sim/fake_kms.h"

namespace fake_kms {

constexpr uint32_t MAX_DIM = 16384;
constexpr uint64_t MAX_BUFFER_BYTES = 1ull << 30;
constexpr uint32_t MAX_FB_DIM = 8192;
constexpr uint64_t PAGE = 4096;
constexpr int OWNER_FOREIGN = -2;  // another program's objects

struct Buffer {
    uint64_t offset;
    uint64_t size;
    uint32_t handle;  // 0 once the handle is destroyed
    int owner;        // descriptor, or OWNER_FOREIGN
    int fb_refs;      // framebuffers made from it
    bool memory_live;
};

struct Framebuffer {
    uint32_t id;
    int owner;
    size_t buffer;  // index into Device::buffers
    uint32_t width, height, format, pitch, offset;
};

struct PlaneRt {
    FakeKmsPlane cfg;
    FakeKmsPlaneState st;
};

struct CrtcRt {
    uint32_t id;
    bool active;
    drmModeModeInfo mode;
    uint32_t fb_id;  // used only when the CRTC has no primary plane
    uint32_t x, y;
    std::vector<uint32_t> connectors;
};

struct FdState {
    bool universal_planes;
    bool atomic;
};

struct Device {
    bool configured = false;
    FakeKmsTopology topo;
    std::vector<CrtcRt> crtcs;
    std::vector<PlaneRt> planes;
    int memfd = -1;
    dev_t memfd_dev = 0;  // the memory file's identity, which the node's descriptors share
    ino_t memfd_ino = 0;
    uint64_t file_end = 0;
    std::map<int, FdState> fds;
    std::vector<Buffer> buffers;
    std::map<uint32_t, Framebuffer> fbs;
    uint32_t next_handle = 1;
    uint32_t next_fb_id = 0;
    uint32_t prop_type = 0;
    uint32_t prop_zpos = 0;
    bool fail[FAKE_KMS_FAIL_MAP_DUMB + 1] = {};
    FakeKmsCounts calls{};
    uint32_t generation = 1;
    int descriptions = 0;
};

// The one device, and the lock every entry point takes for it.
extern std::mutex lock;
extern Device dev;

// The device record and its objects (fake_kms.cpp).
void configure_locked(const FakeKmsTopology& topo);
void publish_node(bool present);
void ensure_configured();
bool injected(FakeKmsFailure f);
int check_fd_locked(int fd);
bool known_fd(int fd);
FakeKmsConnector* find_connector(uint32_t id);
FakeKmsEncoder* find_encoder(uint32_t id);
int crtc_index(uint32_t id);
CrtcRt* find_crtc(uint32_t id);
PlaneRt* find_plane(uint32_t id);
PlaneRt* primary_plane_of(int crtc_idx);
uint32_t crtc_fb(const CrtcRt& c);
void plane_off(PlaneRt& p);
void crtc_off(CrtcRt& c);
void collect_foreign();
void remove_fb(uint32_t id);

// Buffers and their memory (fake_kms_buffers.cpp).
Buffer* find_handle(int fd, uint32_t handle);
std::vector<bool> mapped_buffers();
void release_buffer_memory_if_unused(size_t index);
void release_unmapped_memory();
int alloc_buffer(uint64_t size, int owner, uint32_t* handle);
void unref_fb_buffer(const Framebuffer& fb);
int create_dumb(int fd, drm_mode_create_dumb* req);
int map_dumb(int fd, drm_mode_map_dumb* req);
int destroy_dumb(int fd, drm_mode_destroy_dumb* req);
uint32_t bytes_per_pixel(uint32_t format);

}  // namespace fake_kms
