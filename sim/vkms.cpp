// The virtual KMS device. Every libdrm entry point here locks the one device
// record; the launcher and the PC build's display thread both come through.
#include "sim/vkms.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <drm_fourcc.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

namespace {

// Upper bounds for a dumb buffer: MAX_DIM for either side and MAX_BUFFER_BYTES for the whole. Both
// are needed: 16384 x 16384 at 32 bits is exactly 1 GiB and still passes with 64-byte pitches,
// while the same size at 64 bits is 2 GiB and is refused.
constexpr uint32_t MAX_DIM = 16384;
constexpr uint64_t MAX_BUFFER_BYTES = 1ull << 30;
// The largest framebuffer side, checked by drmModeAddFB2 and reported to clients by
// drmModeGetResources, so the two agree.
constexpr uint32_t MAX_FB_DIM = 8192;
// Both callers of alloc_buffer round sizes up to this unit. As buffers lie end to end in one file,
// that keeps every offset page-aligned, which mmap demands.
constexpr uint64_t PAGE = 4096;
// Negative, so it can't equal a descriptor and find_handle can't match it for a client.
constexpr int OWNER_FOREIGN = -2;  // another program's objects

// One stretch of the memory file. The record stays in Device::buffers for the life of the device,
// even after its memory is given back, because framebuffers refer to buffers by index. The memory
// is needed as long as the handle is non-zero or fb_refs is above zero.
struct Buffer {
    uint64_t offset;
    uint64_t size;
    uint32_t handle;     // 0 once the handle is destroyed
    int owner;           // descriptor, or OWNER_FOREIGN
    int fb_refs;         // framebuffers made from it
    // Cleared when the last user goes, so that the release is done once at most.
    bool memory_live;
};

// Describes how to read pixels out of a buffer: rows are pitch bytes apart, starting offset bytes
// into it. It holds one fb_refs count on that buffer until unref_fb_buffer gives it back.
struct Framebuffer {
    uint32_t id;
    int owner;
    // An index and not a pointer, since adding a buffer may move the vector's elements.
    size_t buffer;  // index into Device::buffers
    uint32_t width, height, format, pitch, offset;
};

// A plane: cfg comes from the topology and stays fixed, st is what it shows now. An fb_id of 0 in
// st means the plane is off.
struct PlaneRt {
    VkmsPlane cfg;
    VkmsPlaneState st;
};

// What a CRTC shows now. The mode, the position and the connector list are set by drmModeSetCrtc
// and cleared together by crtc_off.
struct CrtcRt {
    uint32_t id;
    bool active;
    drmModeModeInfo mode;
    uint32_t fb_id;  // used only when the CRTC has no primary plane
    uint32_t x, y;
    // Ids of the connectors this CRTC drives. When another CRTC takes the last one away, this CRTC
    // is switched off.
    std::vector<uint32_t> connectors;
};

// Capabilities belong to the open descriptor, so two clients can see different plane lists from
// the same device.
struct FdState {
    bool universal_planes;
    bool atomic;
};

// The whole state of the device, guarded by mu. Clients reach it through descriptors in fds; they
// make buffers in memfd, framebuffers over the buffers, and then point CRTCs and planes at
// framebuffer ids. Links between objects are kept as ids or indices, so a lookup can fail and has
// to be checked.
struct Device {
    bool configured = false;
    VkmsTopology topo;
    std::vector<CrtcRt> crtcs;
    std::vector<PlaneRt> planes;
    // The file that holds the pixels of every buffer. The descriptors given to clients are
    // duplicates of it, which is why a plain mmap on them at a buffer's offset reaches that
    // buffer.
    int memfd = -1;
    // Where the next buffer starts. It only grows: a range is not used again after its buffer is
    // gone, so an old mapping can't show a newer buffer's pixels.
    uint64_t file_end = 0;
    std::map<int, FdState> fds;
    std::vector<Buffer> buffers;
    std::map<uint32_t, Framebuffer> fbs;
    // One counter for all descriptors, starting at 1 because handle 0 stands for no buffer.
    uint32_t next_handle = 1;
    uint32_t next_fb_id = 0;
    uint32_t prop_type = 0;
    uint32_t prop_zpos = 0;
    // Indexed by VkmsFailure and sized by VKMS_FAIL_MAP_DUMB, so an enumerator with a higher value
    // needs this bound raised.
    bool fail[VKMS_FAIL_MAP_DUMB + 1] = {};
    VkmsCounts calls{};
    // Goes up after calls that may change what a plane or CRTC shows, so a reader can compare two
    // values instead of the whole state. Drawing into a mapped buffer doesn't change it, and
    // configuring the device anew sets it back to 1.
    uint32_t generation = 1;
    // Results of the drmModeGet calls that have not been freed yet: each successful one adds one
    // and its drmModeFree function takes it away.
    int descriptions = 0;
};

// Not recursive: code that holds it must use the helpers below and not the vkms_ or drm functions,
// which would lock it again and hang.
std::mutex mu;
Device dev;

// ---- helpers (called with mu held) ----

void configure_locked(const VkmsTopology& topo);

// Gives a device that nobody configured the default topology on first use, so the order of
// vkms_configure and the first drmOpen is free.
void ensure_configured()
{
    if (!dev.configured)
        configure_locked(vkms_default_topology());
}

bool injected(VkmsFailure f)
{
    return dev.fail[f];
}

bool known_fd(int fd)
{
    return dev.fds.count(fd) != 0;
}

// The errno a non-device descriptor gives for a DRM request.
int foreign_fd_errno(int fd)
{
    // F_GETFD fails on a number that isn't open, which gives EBADF. An open descriptor of some
    // other file gives ENOTTY, the usual answer to an ioctl the file doesn't know.
    return fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY;
}

VkmsConnector* find_connector(uint32_t id)
{
    for (auto& c : dev.topo.connectors)
        if (c.id == id)
            return &c;
    return nullptr;
}

VkmsEncoder* find_encoder(uint32_t id)
{
    for (auto& e : dev.topo.encoders)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The position in the topology, not the id, is what possible_crtcs masks speak of: bit i stands
// for the CRTC at index i. In the default topology CRTC 40 has index 0, so mask 0x1 allows it.
int crtc_index(uint32_t id)
{
    for (size_t i = 0; i < dev.crtcs.size(); i++)
        if (dev.crtcs[i].id == id)
            return static_cast<int>(i);
    return -1;
}

CrtcRt* find_crtc(uint32_t id)
{
    int i = crtc_index(id);
    return i < 0 ? nullptr : &dev.crtcs[static_cast<size_t>(i)];
}

PlaneRt* find_plane(uint32_t id)
{
    for (auto& p : dev.planes)
        if (p.cfg.id == id)
            return &p;
    return nullptr;
}

// The first primary plane in topology order whose mask allows the CRTC. This follows from the
// configuration alone and says nothing about what the plane shows; one plane may be the answer for
// two CRTCs. Indices from 32 on are refused, since shifting a 32-bit mask that far is undefined.
PlaneRt* primary_plane_of(int crtc_idx)
{
    if (crtc_idx < 0 || crtc_idx >= 32)
        return nullptr;
    for (auto& p : dev.planes)
        if (p.cfg.type == VKMS_PLANE_PRIMARY && (p.cfg.possible_crtcs >> crtc_idx) & 1u)
            return &p;
    return nullptr;
}

// The framebuffer a CRTC scans out. With a primary plane the plane's state is the truth, and it
// counts only while the plane is on this very CRTC, as it may be shared. Without one, the CRTC's
// own fb_id is used.
uint32_t crtc_fb(const CrtcRt& c)
{
    PlaneRt* primary = primary_plane_of(crtc_index(c.id));
    if (primary)
        return primary->st.crtc_id == c.id ? primary->st.fb_id : 0;
    return c.fb_id;
}

// A handle is valid only on the descriptor that made it. Zero is turned away first because
// destroyed buffers keep their record with handle 0 and would match.
Buffer* find_handle(int fd, uint32_t handle)
{
    if (handle == 0)
        return nullptr;
    for (auto& b : dev.buffers)
        if (b.handle == handle && b.owner == fd)
            return &b;
    return nullptr;
}

// The highest id in the topology; configure_locked places property and framebuffer ids above it,
// so that they can't collide with an object.
uint32_t max_object_id()
{
    uint32_t m = 0;
    for (auto& c : dev.topo.connectors)
        m = std::max(m, c.id);
    for (auto& e : dev.topo.encoders)
        m = std::max(m, e.id);
    for (auto& c : dev.topo.crtcs)
        m = std::max(m, c.id);
    for (auto& p : dev.topo.planes)
        m = std::max(m, p.id);
    return m;
}

// Which buffers have some page mapped in this process, from /proc/self/maps
// (the device cannot see the client's mmap calls, the process map can).
std::vector<bool> mapped_buffers()
{
    // Parallel to dev.buffers. If the file or the process map can't be read, the result says that
    // nothing is mapped.
    std::vector<bool> mapped(dev.buffers.size(), false);
    struct stat st {};
    if (dev.memfd < 0 || fstat(dev.memfd, &st) != 0)
        return mapped;
    FILE* f = std::fopen("/proc/self/maps", "re");
    if (!f)
        return mapped;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long start = 0, end = 0, off = 0, inode = 0;
        char perms[8];
        char devname[32];
        if (std::sscanf(line, "%llx-%llx %7s %llx %31s %llu", &start, &end, perms, &off, devname,
                        &inode) != 6)
            continue;
        // An inode number is unique only within its file system, so the mapping's name must match
        // as well.
        if (inode != st.st_ino || !std::strstr(line, "memfd:vkms"))
            continue;
        // Both ranges exclude their end. A buffer at 4096 of 8192 bytes ends at 12288, so a
        // mapping that starts at 12288 doesn't touch it. A mapping that spans several buffers
        // marks each of them.
        uint64_t lo = off;
        uint64_t hi = off + (end - start);
        for (size_t i = 0; i < dev.buffers.size(); i++) {
            const Buffer& b = dev.buffers[i];
            if (b.offset < hi && lo < b.offset + b.size)
                mapped[i] = true;
        }
        if (!std::strchr(line, '\n')) {  // skip the rest of an overlong line
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
    }
    std::fclose(f);
    return mapped;
}

// Called after a handle or a framebuffer reference is dropped; whichever goes last gets past the
// test and frees the memory. Freeing punches a hole into the file and keeps its size, so the
// offsets of all other buffers stay valid.
void release_buffer_memory_if_unused(size_t index)
{
    Buffer& b = dev.buffers[index];
    if (!b.memory_live || b.handle != 0 || b.fb_refs != 0)
        return;
    // Set before the look at the mappings, so a buffer still mapped at this moment isn't tried
    // again and its pages stay with the file.
    b.memory_live = false;
    // Memory still mapped by the client stays, as the kernel keeps it.
    if (!mapped_buffers()[index])
        fallocate(dev.memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(b.offset), static_cast<off_t>(b.size));
}

// Appends a buffer to the memory file and returns 0 or an errno value. `size` must be a multiple
// of PAGE. New memory reads as zeros, as the file was extended. Adding the record may move the
// others, so a Buffer pointer taken before this call must not be used after it.
int alloc_buffer(uint64_t size, int owner, uint32_t* handle)
{
    uint64_t offset = dev.file_end;
    if (ftruncate(dev.memfd, static_cast<off_t>(offset + size)) != 0)
        return ENOMEM;
    // Moved only once the file has grown, so a failed call leaves the device as it was.
    dev.file_end = offset + size;
    Buffer b{};
    b.offset = offset;
    b.size = size;
    b.handle = dev.next_handle++;
    b.owner = owner;
    b.memory_live = true;
    dev.buffers.push_back(b);
    *handle = b.handle;
    return 0;
}

// Neither this nor crtc_off raises the generation or calls collect_foreign; that is left to the
// callers, which may switch several things off in one go.
void plane_off(PlaneRt& p)
{
    p.st = VkmsPlaneState{};
}

void crtc_off(CrtcRt& c)
{
    c.active = false;
    c.mode = drmModeModeInfo{};
    c.fb_id = 0;
    c.x = c.y = 0;
    c.connectors.clear();
    // Encoders are cut from the CRTC, but the connectors keep their encoder_id, so a later
    // drmModeSetCrtc tries the same encoder first.
    for (auto& conn : dev.topo.connectors) {
        VkmsEncoder* enc = find_encoder(conn.encoder_id);
        if (enc && enc->crtc_id == c.id)
            enc->crtc_id = 0;
    }
    PlaneRt* primary = primary_plane_of(crtc_index(c.id));
    if (primary && primary->st.crtc_id == c.id)
        plane_off(*primary);
    // A plane cannot stay on a CRTC that is off.
    for (auto& p : dev.planes)
        if (p.st.crtc_id == c.id)
            plane_off(p);
}

// To be called once for each framebuffer that goes away; the buffer's memory follows if its handle
// is gone too.
void unref_fb_buffer(const Framebuffer& fb)
{
    dev.buffers[fb.buffer].fb_refs--;
    release_buffer_memory_if_unused(fb.buffer);
}

// Another program's framebuffer lives as long as something shows it.
void collect_foreign()
{
    for (auto it = dev.fbs.begin(); it != dev.fbs.end();) {
        const Framebuffer& fb = it->second;
        bool shown = false;
        for (auto& p : dev.planes)
            shown = shown || p.st.fb_id == fb.id;
        // For a CRTC with a primary plane this fb_id is 0, and the loop over the planes has
        // already answered for it.
        for (auto& c : dev.crtcs)
            shown = shown || c.fb_id == fb.id;
        if (fb.owner == OWNER_FOREIGN && !shown) {
            // No client will destroy this handle, so it is dropped here; without that the buffer's
            // memory would stay in use for good.
            Buffer& b = dev.buffers[fb.buffer];
            b.handle = 0;
            // `fb` refers to the map's entry, so it has to be used before the erase.
            unref_fb_buffer(fb);
            it = dev.fbs.erase(it);
        } else {
            ++it;
        }
    }
}

// What the kernel does when a framebuffer goes: planes showing it go off,
// and a CRTC whose primary plane showed it is disabled.
void remove_fb(uint32_t id)
{
    auto it = dev.fbs.find(id);
    if (it == dev.fbs.end())
        return;
    // CRTCs come before planes: crtc_fb reads the primary plane's state, and once the loop below
    // had cleared it, the CRTC would no longer be seen as showing this framebuffer and would stay
    // on.
    for (size_t ci = 0; ci < dev.crtcs.size(); ci++) {
        CrtcRt& c = dev.crtcs[ci];
        if (c.active && crtc_fb(c) == id)
            crtc_off(c);
    }
    for (auto& p : dev.planes)
        if (p.st.fb_id == id)
            plane_off(p);
    // A copy, because the erase destroys the entry and the buffer index is still needed after it.
    Framebuffer fb = it->second;
    dev.fbs.erase(it);
    unref_fb_buffer(fb);
    dev.generation++;
    // Switching a CRTC off also clears its overlays, and one of those may have been the last to
    // show a foreign framebuffer.
    collect_foreign();
}

// Builds full timings from a size and a rate with fixed blanking: 160 pixels a line and 30 lines a
// frame. The clock is in kHz and follows from the totals: 1920x1080 at 60 gives 2080 * 1110 * 60 /
// 1000 = 138528. The product is taken in 64 bits since large modes exceed 32.
void fill_mode(drmModeModeInfo* m, const VkmsMode& vm, bool preferred)
{
    *m = drmModeModeInfo{};
    uint32_t h = vm.hdisplay;
    uint32_t v = vm.vdisplay;
    m->hdisplay = static_cast<uint16_t>(h);
    m->hsync_start = static_cast<uint16_t>(h + 48);
    m->hsync_end = static_cast<uint16_t>(h + 80);
    m->htotal = static_cast<uint16_t>(h + 160);
    m->vdisplay = static_cast<uint16_t>(v);
    m->vsync_start = static_cast<uint16_t>(v + 3);
    m->vsync_end = static_cast<uint16_t>(v + 8);
    m->vtotal = static_cast<uint16_t>(v + 30);
    m->vrefresh = vm.vrefresh;
    m->clock = static_cast<uint32_t>(uint64_t(m->htotal) * m->vtotal * vm.vrefresh / 1000);
    m->type = DRM_MODE_TYPE_DRIVER | (preferred ? DRM_MODE_TYPE_PREFERRED : 0);
    std::snprintf(m->name, sizeof m->name, "%ux%u", h, v);
}

// Zeroed memory from calloc, to match the std::free in the drmModeFree functions. At least one
// element is allocated, so an empty list still has a pointer that can be freed.
template <typename T>
T* alloc_array(size_t n)
{
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

// Replaces the device as a whole: the counts, injected failures, generation, buffers and
// framebuffers start afresh. Descriptors of the former device are closed here, so clients have to
// open it again.
void configure_locked(const VkmsTopology& topo)
{
    if (dev.memfd >= 0)
        close(dev.memfd);
    for (auto& [fd, st] : dev.fds)
        close(fd);
    dev = Device{};
    dev.configured = true;
    dev.topo = topo;
    // create_dumb divides by the alignment, so a topology that leaves it at 0 gets 1, meaning no
    // padding.
    if (dev.topo.pitch_align == 0)
        dev.topo.pitch_align = 1;
    for (auto& c : topo.crtcs) {
        CrtcRt rt{};
        rt.id = c.id;
        dev.crtcs.push_back(rt);
    }
    for (auto& p : topo.planes)
        dev.planes.push_back(PlaneRt{p, VkmsPlaneState{}});
    // If this fails, memfd stays negative and drmOpen reports that there is no device.
    dev.memfd = memfd_create("vkms", MFD_CLOEXEC);
    // With the default topology the highest id is 50, so the properties become 51 and 52 and the
    // first framebuffer 60.
    uint32_t top = max_object_id();
    dev.prop_type = top + 1;
    dev.prop_zpos = top + 2;
    dev.next_fb_id = top + 10;
}

// Returns 0 for a descriptor of this device and otherwise a positive errno value, which the caller
// has to store in errno itself.
int check_fd_locked(int fd)
{
    ensure_configured();
    if (!known_fd(fd))
        return foreign_fd_errno(fd);
    return 0;
}

// Works out pitch and size as a driver would and fills in the reply only on success. With an
// alignment of 64, a width of 1366 at 32 bits is 5464 bytes and becomes a pitch of 5504. At
// 800x600 the pitch is 3200 and the 1920000 bytes are rounded up to 469 pages, 1921024 bytes.
int create_dumb(int fd, drm_mode_create_dumb* req)
{
    if (injected(VKMS_FAIL_CREATE_DUMB))
        return EIO;
    if (req->flags != 0 || req->width == 0 || req->height == 0 || req->bpp == 0)
        return EINVAL;
    if (req->width > MAX_DIM || req->height > MAX_DIM || req->bpp > 64)
        return EINVAL;
    // Whole bytes per pixel, rounded up: 15 bits take 2 bytes.
    uint64_t cpp = (req->bpp + 7) / 8;
    uint64_t align = dev.topo.pitch_align;
    uint64_t pitch = (req->width * cpp + align - 1) / align * align;
    if (pitch > UINT32_MAX)
        return EINVAL;
    uint64_t size = (pitch * req->height + PAGE - 1) / PAGE * PAGE;
    if (size > MAX_BUFFER_BYTES)
        return ENOMEM;
    uint32_t handle = 0;
    if (int err = alloc_buffer(size, fd, &handle))
        return err;
    req->handle = handle;
    req->pitch = static_cast<uint32_t>(pitch);
    req->size = size;
    return 0;
}

// Maps nothing itself: it hands out the buffer's offset in the memory file, and the client passes
// that to mmap on its descriptor.
int map_dumb(int fd, drm_mode_map_dumb* req)
{
    if (injected(VKMS_FAIL_MAP_DUMB))
        return EIO;
    if (req->pad != 0)
        return EINVAL;
    Buffer* b = find_handle(fd, req->handle);
    if (!b)
        return ENOENT;
    req->offset = b->offset;
    return 0;
}

int destroy_dumb(int fd, drm_mode_destroy_dumb* req)
{
    Buffer* b = find_handle(fd, req->handle);
    if (!b)
        return ENOENT;
    // Only the name goes here. A framebuffer made from the buffer can still be shown, and the
    // memory stays until that is removed too.
    b->handle = 0;
    release_buffer_memory_if_unused(static_cast<size_t>(b - dev.buffers.data()));
    return 0;
}

// Zero means an unsupported format, which drmModeAddFB2 refuses; framebuffers therefore have 4 or
// 2 bytes per pixel, and vkms_snapshot relies on that. A format added here also belongs in the
// list of drmModeGetPlane and in the snapshot's conversion.
uint32_t bytes_per_pixel(uint32_t format)
{
    switch (format) {
    case DRM_FORMAT_XRGB8888:
    case DRM_FORMAT_ARGB8888:
        return 4;
    case DRM_FORMAT_RGB565:
        return 2;
    default:
        return 0;
    }
}

// Base 0 takes decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. `out` is left
// alone on failure.
bool parse_number(const std::string& s, uint32_t* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // Signs are refused by hand because strtoull accepts "-1" and wraps it to a huge value.
    if (errno != 0 || *end != '\0' || v > UINT32_MAX || s[0] == '-' || s[0] == '+')
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Reads a list such as "1920x1080@60,1280x720"; a mode without a rate gets 60. In the first item x
// is at 4 and @ at 9, so the height is the 9 - 4 - 1 = 4 characters after the x. An empty list is
// an error, and after a failure `out` may already hold the earlier modes.
bool parse_modes(const std::string& s, std::vector<VkmsMode>* out)
{
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ',')) {
        VkmsMode m{0, 0, 60};
        size_t x = item.find('x');
        if (x == std::string::npos)
            return false;
        size_t at = item.find('@', x);
        std::string w = item.substr(0, x);
        std::string h = item.substr(x + 1, at == std::string::npos ? std::string::npos : at - x - 1);
        if (!parse_number(w, &m.hdisplay) || !parse_number(h, &m.vdisplay))
            return false;
        if (at != std::string::npos && !parse_number(item.substr(at + 1), &m.vrefresh))
            return false;
        // The mode structure of DRM keeps sizes in 16 bits, hence 65535.
        if (m.hdisplay == 0 || m.vdisplay == 0 || m.hdisplay > 65535 || m.vdisplay > 65535 ||
            m.vrefresh == 0)
            return false;
        out->push_back(m);
    }
    return !out->empty();
}

}  // namespace

// ---- control interface ----

VkmsTopology vkms_default_topology()
{
    // A single chain, wired from the start: connector 50 to encoder 45 to CRTC 40, with plane 31
    // as its primary. The CRTC is still off until a mode is set.
    VkmsTopology t;
    t.crtcs = {{40}};
    t.encoders = {{45, 40, 0x1}};
    // The order matters: drmModeGetConnector marks the first mode as preferred.
    t.connectors = {{50, true, {{1920, 1080, 60}, {1280, 720, 60}, {800, 600, 60}}, 45}};
    t.planes = {{31, VKMS_PLANE_PRIMARY, 0x1}};
    t.pitch_align = 64;
    return t;
}

// Reads one object per line, such as "encoder 45 crtc=40 possible=0x1", with # starting a comment.
// `out` is written only when the whole text is good. `error` may be null; otherwise it gets the
// line number and the reason.
bool vkms_parse_topology(const std::string& text, VkmsTopology* out, std::string* error)
{
    VkmsTopology t;
    t.pitch_align = 64;
    // Ids are shared by all kinds of object, since a lookup with DRM_MODE_OBJECT_ANY has nothing
    // but the id to go by.
    std::set<uint32_t> ids;
    struct Ref {
        int line;
        uint32_t id;
        const char* kind;
    };
    // Links are collected with their line and checked at the end, so a line may name an object
    // that is defined further down.
    std::vector<Ref> crtc_refs;
    std::vector<Ref> encoder_refs;
    std::stringstream in(text);
    std::string raw;
    int lineno = 0;
    // Reports the line in `lineno` and returns false, so that an error can be raised and returned
    // in one statement.
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "line " + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        lineno++;
        size_t hash = raw.find('#');
        if (hash != std::string::npos)
            raw.erase(hash);
        std::stringstream ls(raw);
        std::vector<std::string> words;
        for (std::string w; ls >> w;)
            words.push_back(w);
        if (words.empty())
            continue;
        const std::string& kind = words[0];
        if (kind == "pitch_align") {
            uint32_t v = 0;
            if (words.size() != 2 || !parse_number(words[1], &v) || v < 1 || v > 4096)
                return fail("pitch_align needs one number from 1 to 4096");
            t.pitch_align = v;
            continue;
        }
        if (kind != "crtc" && kind != "encoder" && kind != "connector" && kind != "plane")
            return fail("unknown object \"" + kind + "\"");
        uint32_t id = 0;
        if (words.size() < 2 || !parse_number(words[1], &id) || id == 0)
            return fail(kind + " needs a non-zero id");
        if (!ids.insert(id).second)
            return fail("id " + std::to_string(id) + " used twice");
        size_t first_attr = 2;
        // One record of each kind is prepared with this id; the attributes fill the one that fits
        // the line's kind and only that one is stored.
        VkmsConnector conn{id, false, {}, 0};
        VkmsPlane plane{id, VKMS_PLANE_OVERLAY, 0};
        VkmsEncoder enc{id, 0, 0};
        if (kind == "connector" || kind == "plane") {
            if (words.size() < 3)
                return fail(kind + " needs its " +
                            (kind == "connector" ? "connection state" : "type"));
            const std::string& w = words[2];
            if (kind == "connector" && (w == "connected" || w == "disconnected"))
                conn.connected = w == "connected";
            else if (kind == "plane" && w == "primary")
                plane.type = VKMS_PLANE_PRIMARY;
            else if (kind == "plane" && w == "overlay")
                plane.type = VKMS_PLANE_OVERLAY;
            else if (kind == "plane" && w == "cursor")
                plane.type = VKMS_PLANE_CURSOR;
            else
                return fail("bad " + std::string(kind == "connector" ? "connection state" : "plane type") +
                            " \"" + w + "\"");
            first_attr = 3;
        }
        for (size_t i = first_attr; i < words.size(); i++) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos)
                return fail("expected key=value, got \"" + words[i] + "\"");
            std::string key = words[i].substr(0, eq);
            std::string val = words[i].substr(eq + 1);
            uint32_t num = 0;
            // A value that isn't a number makes the condition false and ends in the "bad
            // attribute" branch at the bottom, so it needs no message of its own.
            if (kind == "encoder" && key == "crtc" && parse_number(val, &num)) {
                enc.crtc_id = num;
                // Zero means not linked, so there is nothing to look up.
                if (num)
                    crtc_refs.push_back({lineno, num, "crtc"});
            } else if ((kind == "encoder" || kind == "plane") && key == "possible" &&
                       parse_number(val, &num)) {
                (kind == "encoder" ? enc.possible_crtcs : plane.possible_crtcs) = num;
            } else if (kind == "connector" && key == "encoder" && parse_number(val, &num)) {
                conn.encoder_id = num;
                if (num)
                    encoder_refs.push_back({lineno, num, "encoder"});
            } else if (kind == "connector" && key == "modes") {
                if (!parse_modes(val, &conn.modes))
                    return fail("bad mode list \"" + val + "\" (WxH[@HZ],...)");
            } else {
                return fail("bad attribute \"" + words[i] + "\" for " + kind);
            }
        }
        if (kind == "crtc") {
            if (words.size() != 2)
                return fail("crtc takes no attributes");
            t.crtcs.push_back({id});
        } else if (kind == "encoder") {
            t.encoders.push_back(enc);
        } else if (kind == "connector") {
            t.connectors.push_back(conn);
        } else {
            t.planes.push_back(plane);
        }
    }
    for (const Ref& r : crtc_refs) {
        bool ok = false;
        for (auto& c : t.crtcs)
            ok = ok || c.id == r.id;
        if (!ok) {
            // The loop has left `lineno` at the last line; the message should name the line that
            // holds the link.
            lineno = r.line;
            return fail("no crtc " + std::to_string(r.id));
        }
    }
    for (const Ref& r : encoder_refs) {
        bool ok = false;
        for (auto& e : t.encoders)
            ok = ok || e.id == r.id;
        if (!ok) {
            lineno = r.line;
            return fail("no encoder " + std::to_string(r.id));
        }
    }
    *out = t;
    return true;
}

void vkms_configure(const VkmsTopology& topology)
{
    std::lock_guard lock(mu);
    configure_locked(topology);
}

// An injected failure stays in force until it is switched off or the device is configured anew.
// VKMS_FAIL_SETUP makes both drmModeGetResources and drmModeSetCrtc fail.
void vkms_set_failure(VkmsFailure which, bool on)
{
    std::lock_guard lock(mu);
    ensure_configured();
    dev.fail[which] = on;
}

// Acts as another program that takes over a plane: it makes a framebuffer filled with
// VKMS_FOREIGN_RGB and puts it on the plane directly, so set_plane_calls doesn't count it. It does
// nothing for an unknown plane or when memory runs out.
void vkms_steal_plane(uint32_t plane_id)
{
    std::lock_guard lock(mu);
    ensure_configured();
    PlaneRt* p = find_plane(plane_id);
    if (!p)
        return;
    // The plane stays on its CRTC if that is on; otherwise it goes to the first active CRTC its
    // mask allows. With none, the framebuffer is 1280x720 and the plane holds it without a CRTC.
    CrtcRt* crtc = find_crtc(p->st.crtc_id);
    if (!crtc || !crtc->active) {
        crtc = nullptr;
        for (size_t i = 0; i < dev.crtcs.size() && i < 32; i++)
            if (dev.crtcs[i].active && ((p->cfg.possible_crtcs >> i) & 1u)) {
                crtc = &dev.crtcs[i];
                break;
            }
    }
    uint32_t w = crtc ? crtc->mode.hdisplay : 1280;
    uint32_t h = crtc ? crtc->mode.vdisplay : 720;
    uint64_t size = (uint64_t(w) * 4 * h + PAGE - 1) / PAGE * PAGE;
    uint32_t handle = 0;
    if (alloc_buffer(size, OWNER_FOREIGN, &handle) != 0)
        return;
    size_t index = dev.buffers.size() - 1;
    // One row of the fill colour, written once for each line; the rows have no padding, so the
    // pitch is w * 4.
    std::vector<uint32_t> row(w, VKMS_FOREIGN_RGB);
    for (uint32_t y = 0; y < h; y++)
        pwrite(dev.memfd, row.data(), w * 4, static_cast<off_t>(dev.buffers[index].offset + uint64_t(y) * w * 4));
    Framebuffer fb{dev.next_fb_id++, OWNER_FOREIGN, index, w, h, DRM_FORMAT_XRGB8888, w * 4, 0};
    dev.buffers[index].fb_refs++;
    dev.fbs[fb.id] = fb;
    p->st.crtc_id = crtc ? crtc->id : 0;
    p->st.fb_id = fb.id;
    p->st.crtc_x = p->st.crtc_y = 0;
    p->st.crtc_w = w;
    p->st.crtc_h = h;
    p->st.src_x = p->st.src_y = 0;
    // Source rectangles are 16.16 fixed point, so whole pixels are shifted up by 16.
    p->st.src_w = w << 16;
    p->st.src_h = h << 16;
    dev.generation++;
    // The plane may have shown an earlier foreign framebuffer, which nothing holds any more.
    collect_foreign();
}

void vkms_plane_off(uint32_t plane_id)
{
    std::lock_guard lock(mu);
    ensure_configured();
    if (PlaneRt* p = find_plane(plane_id)) {
        plane_off(*p);
        dev.generation++;
        collect_foreign();
    }
}

// Call counters are copied from the record, while the object counts are taken afresh from what
// exists now. Foreign objects are left out of the buffer and framebuffer counts, so those show
// what clients still hold.
VkmsCounts vkms_counts()
{
    std::lock_guard lock(mu);
    ensure_configured();
    VkmsCounts c = dev.calls;
    c.open_fds = static_cast<int>(dev.fds.size());
    c.dumb_buffers = 0;
    for (auto& b : dev.buffers)
        if (b.handle != 0 && b.owner != OWNER_FOREIGN)
            c.dumb_buffers++;
    c.framebuffers = 0;
    for (auto& [id, fb] : dev.fbs)
        if (fb.owner != OWNER_FOREIGN)
            c.framebuffers++;
    // Counts buffers with at least one page mapped, not mmap calls. Buffers whose handle is
    // already destroyed are included, so a forgotten munmap shows up.
    c.mappings = 0;
    for (bool m : mapped_buffers())
        c.mappings += m ? 1 : 0;
    c.descriptions = dev.descriptions;
    return c;
}

bool vkms_plane_state(uint32_t plane_id, VkmsPlaneState* out)
{
    std::lock_guard lock(mu);
    ensure_configured();
    PlaneRt* p = find_plane(plane_id);
    if (!p)
        return false;
    *out = p->st;
    return true;
}

bool vkms_crtc_state(uint32_t crtc_id, VkmsCrtcState* out)
{
    std::lock_guard lock(mu);
    ensure_configured();
    CrtcRt* c = find_crtc(crtc_id);
    if (!c)
        return false;
    out->active = c->active;
    out->fb_id = crtc_fb(*c);
    out->hdisplay = c->mode.hdisplay;
    out->vdisplay = c->mode.vdisplay;
    out->connectors = c->connectors;
    return true;
}

bool vkms_fb_info(uint32_t fb_id, VkmsFbInfo* out)
{
    std::lock_guard lock(mu);
    ensure_configured();
    auto it = dev.fbs.find(fb_id);
    if (it == dev.fbs.end())
        return false;
    const Framebuffer& fb = it->second;
    *out = VkmsFbInfo{fb.width, fb.height, fb.format, fb.pitch, fb.owner == OWNER_FOREIGN};
    return true;
}

// Zero stands both for an unknown connector and for one without an encoder.
uint32_t vkms_connector_encoder(uint32_t connector_id)
{
    std::lock_guard lock(mu);
    ensure_configured();
    VkmsConnector* c = find_connector(connector_id);
    return c ? c->encoder_id : 0;
}

uint32_t vkms_generation()
{
    std::lock_guard lock(mu);
    return dev.generation;
}

// Composes the picture of the first active CRTC into packed RGB, three bytes per pixel with the
// top row first. Layers are painted from the bottom up with nearest-pixel scaling. Without an
// active CRTC it returns false and leaves the outputs alone.
bool vkms_snapshot(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height)
{
    std::lock_guard lock(mu);
    ensure_configured();
    CrtcRt* crtc = nullptr;
    for (auto& c : dev.crtcs)
        if (c.active) {
            crtc = &c;
            break;
        }
    if (!crtc)
        return false;
    uint32_t mw = crtc->mode.hdisplay;
    uint32_t mh = crtc->mode.vdisplay;
    // Starts out black, which is what remains wherever no layer reaches.
    rgb->assign(size_t(mw) * mh * 3, 0);
    *width = mw;
    *height = mh;

    struct Layer {
        uint32_t fb_id;
        VkmsPlaneState st;
    };
    std::vector<Layer> layers;
    int ci = crtc_index(crtc->id);
    // Without a primary plane the CRTC scans out its own framebuffer, so a full-screen layer is
    // made up for it, starting at the CRTC's x and y.
    if (!primary_plane_of(ci) && crtc->fb_id)
        layers.push_back({crtc->fb_id, {crtc->id, crtc->fb_id, 0, 0, mw, mh, crtc->x << 16,
                                        crtc->y << 16, mw << 16, mh << 16}});
    // Later layers cover earlier ones, so this order is the stacking: primary, overlay, cursor,
    // and topology order within a type. Pixels are copied as opaque; the alpha of ARGB8888 is not
    // used.
    for (VkmsPlaneType type : {VKMS_PLANE_PRIMARY, VKMS_PLANE_OVERLAY, VKMS_PLANE_CURSOR})
        for (auto& p : dev.planes)
            if (p.cfg.type == type && p.st.crtc_id == crtc->id && p.st.fb_id)
                layers.push_back({p.st.fb_id, p.st});

    for (const Layer& l : layers) {
        auto it = dev.fbs.find(l.fb_id);
        if (it == dev.fbs.end() || l.st.crtc_w == 0 || l.st.crtc_h == 0)
            continue;
        const Framebuffer& fb = it->second;
        uint32_t cpp = bytes_per_pixel(fb.format);
        std::vector<uint8_t> src(size_t(fb.pitch) * fb.height);
        const Buffer& b = dev.buffers[fb.buffer];
        // Read through the file and not through a mapping, so taking a snapshot doesn't add to
        // what mapped_buffers finds.
        if (pread(dev.memfd, src.data(), src.size(), static_cast<off_t>(b.offset + fb.offset)) !=
            static_cast<ssize_t>(src.size()))
            continue;
        // Only the part of the destination that lies on the mode is drawn.
        int64_t dy0 = std::max<int64_t>(0, -int64_t(l.st.crtc_y));
        // With a mode 1080 high, a plane at y 1000 and 200 high is drawn for 80 rows. At y -10 and
        // 100 high, drawing starts at its row 10.
        int64_t dy1 = std::min<int64_t>(l.st.crtc_h, int64_t(mh) - l.st.crtc_y);
        int64_t dx0 = std::max<int64_t>(0, -int64_t(l.st.crtc_x));
        int64_t dx1 = std::min<int64_t>(l.st.crtc_w, int64_t(mw) - l.st.crtc_x);
        for (int64_t dy = dy0; dy < dy1; dy++) {
            int64_t y = int64_t(l.st.crtc_y) + dy;
            // Samples at the middle of the destination row, hence 2 * dy + 1 over twice the
            // height, and then drops the 16 fraction bits. Four source rows shown on two give
            // 65536 and 196608, which are rows 1 and 3.
            uint64_t sy = (uint64_t(l.st.src_y) + (uint64_t(2 * dy + 1) * l.st.src_h) / (2 * uint64_t(l.st.crtc_h))) >> 16;
            sy = std::min<uint64_t>(sy, fb.height - 1);
            const uint8_t* srow = src.data() + sy * fb.pitch;
            uint8_t* drow = rgb->data() + size_t(y) * mw * 3;
            for (int64_t dx = dx0; dx < dx1; dx++) {
                int64_t x = int64_t(l.st.crtc_x) + dx;
                uint64_t sx = (uint64_t(l.st.src_x) + (uint64_t(2 * dx + 1) * l.st.src_w) / (2 * uint64_t(l.st.crtc_w))) >> 16;
                sx = std::min<uint64_t>(sx, fb.width - 1);
                const uint8_t* s = srow + sx * cpp;
                uint8_t* d = drow + size_t(x) * 3;
                // The 32-bit formats are little-endian words, so the bytes in memory run blue,
                // green, red and then the unused or alpha byte.
                if (cpp == 4) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                } else {
                    // RGB565. Each part is stretched to the full 0 to 255: a red of 31 becomes 255
                    // and one of 16 becomes 131.
                    uint16_t v = uint16_t(s[0] | (s[1] << 8));
                    d[0] = uint8_t(((v >> 11) & 0x1f) * 255 / 31);
                    d[1] = uint8_t(((v >> 5) & 0x3f) * 255 / 63);
                    d[2] = uint8_t((v & 0x1f) * 255 / 31);
                }
            }
        }
    }
    return true;
}

// ---- the libdrm entry points ----

extern "C" {

// Both names are ignored, as there is one device. Each open gets its own duplicate of the memory
// file, and with it its own capabilities, handles and framebuffers.
int drmOpen(const char*, const char*)
{
    std::lock_guard lock(mu);
    ensure_configured();
    if (injected(VKMS_FAIL_OPEN) || dev.memfd < 0) {
        errno = ENOENT;
        return -1;
    }
    // Close-on-exec, as libdrm opens the device.
    int fd = fcntl(dev.memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    dev.fds[fd] = FdState{false, false};
    return fd;
}

int drmClose(int fd)
{
    std::lock_guard lock(mu);
    ensure_configured();
    if (known_fd(fd)) {
        // The kernel releases what a closing file still holds.
        std::vector<uint32_t> owned;
        // The ids are collected first because remove_fb erases from the map being walked.
        for (auto& [id, fb] : dev.fbs)
            if (fb.owner == fd)
                owned.push_back(id);
        for (uint32_t id : owned) {
            remove_fb(id);
            dev.calls.left_at_close++;
        }
        for (size_t i = 0; i < dev.buffers.size(); i++) {
            Buffer& b = dev.buffers[i];
            if (b.owner == fd && b.handle != 0) {
                b.handle = 0;
                // Handles and framebuffers are counted separately, so a buffer left behind with a
                // framebuffer on it adds two.
                dev.calls.left_at_close++;
                release_buffer_memory_if_unused(i);
            }
        }
        // The entry goes before the number is closed, and both happen under the lock; a drmOpen on
        // another thread could otherwise get the same number and lose its new entry.
        dev.fds.erase(fd);
    }
    // Descriptors that don't belong to the device are closed too, with close's own result.
    return close(fd);
}

// Only the three dumb-buffer requests exist; any other gives ENOTTY. Errors come back as -1 with
// errno set, while the mode-setting calls below return the negative errno value.
int drmIoctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return -1;
    }
    int err = ENOTTY;
    if (request == DRM_IOCTL_MODE_CREATE_DUMB)
        err = create_dumb(fd, static_cast<drm_mode_create_dumb*>(arg));
    else if (request == DRM_IOCTL_MODE_MAP_DUMB)
        err = map_dumb(fd, static_cast<drm_mode_map_dumb*>(arg));
    else if (request == DRM_IOCTL_MODE_DESTROY_DUMB)
        err = destroy_dumb(fd, static_cast<drm_mode_destroy_dumb*>(arg));
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

int drmSetClientCap(int fd, uint64_t capability, uint64_t value)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return -1;
    }
    FdState& st = dev.fds[fd];
    // Values are 0 or 1. Writeback connectors can be asked for only after the atomic capability is
    // on.
    if (value > 1 || capability < DRM_CLIENT_CAP_STEREO_3D ||
        capability > DRM_CLIENT_CAP_WRITEBACK_CONNECTORS ||
        (capability == DRM_CLIENT_CAP_WRITEBACK_CONNECTORS && !st.atomic)) {
        errno = EINVAL;
        return -1;
    }
    if (capability == DRM_CLIENT_CAP_UNIVERSAL_PLANES)
        st.universal_planes = value != 0;
    // Switching atomic on brings universal planes with it; switching it off leaves them on.
    if (capability == DRM_CLIENT_CAP_ATOMIC) {
        st.atomic = value != 0;
        if (value)
            st.universal_planes = true;
    }
    return 0;
}

// Needs no lock and no bookkeeping: mappings are found by reading the process map when they
// matter.
int drmUnmap(drmAddress address, drmSize size)
{
    return munmap(address, size);
}

drmModeResPtr drmModeGetResources(int fd)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    if (injected(VKMS_FAIL_RESOURCES) || injected(VKMS_FAIL_SETUP)) {
        errno = EIO;
        return nullptr;
    }
    auto* r = alloc_array<drmModeRes>(1);
    // A client sees its own framebuffers here, not those of other descriptors or of the foreign
    // program.
    std::vector<uint32_t> own_fbs;
    for (auto& [id, fb] : dev.fbs)
        if (fb.owner == fd)
            own_fbs.push_back(id);
    auto fill = [](const std::vector<uint32_t>& ids, int* count, uint32_t** list) {
        *count = static_cast<int>(ids.size());
        *list = alloc_array<uint32_t>(ids.size());
        std::copy(ids.begin(), ids.end(), *list);
    };
    std::vector<uint32_t> ids;
    fill(own_fbs, &r->count_fbs, &r->fbs);
    ids.clear();
    for (auto& c : dev.crtcs)
        ids.push_back(c.id);
    fill(ids, &r->count_crtcs, &r->crtcs);
    ids.clear();
    for (auto& c : dev.topo.connectors)
        ids.push_back(c.id);
    fill(ids, &r->count_connectors, &r->connectors);
    ids.clear();
    for (auto& e : dev.topo.encoders)
        ids.push_back(e.id);
    fill(ids, &r->count_encoders, &r->encoders);
    r->min_width = 1;
    r->min_height = 1;
    r->max_width = MAX_FB_DIM;
    r->max_height = MAX_FB_DIM;
    dev.descriptions++;
    return r;
}

void drmModeFreeResources(drmModeResPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->fbs);
    std::free(ptr->crtcs);
    std::free(ptr->connectors);
    std::free(ptr->encoders);
    std::free(ptr);
    // The memory belongs to the caller, so the lock is needed just for the count. The other
    // drmModeFree functions follow the same pattern, and a null pointer returns early without
    // being counted.
    std::lock_guard lock(mu);
    dev.descriptions--;
}

// The modes are listed even when the connector is disconnected, so a caller has to look at
// `connection`. Every encoder of the device is offered as a candidate; which of them fits a CRTC
// is told by its possible_crtcs.
drmModeConnectorPtr drmModeGetConnector(int fd, uint32_t connectorId)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    VkmsConnector* c = find_connector(connectorId);
    if (!c) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModeConnector>(1);
    r->connector_id = c->id;
    r->encoder_id = c->encoder_id;
    r->connector_type = DRM_MODE_CONNECTOR_HDMIA;
    r->connector_type_id = 1;
    r->connection = c->connected ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED;
    r->subpixel = DRM_MODE_SUBPIXEL_UNKNOWN;
    r->count_modes = static_cast<int>(c->modes.size());
    r->modes = alloc_array<drmModeModeInfo>(c->modes.size());
    for (size_t i = 0; i < c->modes.size(); i++)
        fill_mode(&r->modes[i], c->modes[i], i == 0);
    r->count_props = 0;
    r->props = alloc_array<uint32_t>(0);
    r->prop_values = alloc_array<uint64_t>(0);
    r->count_encoders = static_cast<int>(dev.topo.encoders.size());
    r->encoders = alloc_array<uint32_t>(dev.topo.encoders.size());
    for (size_t i = 0; i < dev.topo.encoders.size(); i++)
        r->encoders[i] = dev.topo.encoders[i].id;
    dev.descriptions++;
    return r;
}

void drmModeFreeConnector(drmModeConnectorPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->modes);
    std::free(ptr->props);
    std::free(ptr->prop_values);
    std::free(ptr->encoders);
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModeEncoderPtr drmModeGetEncoder(int fd, uint32_t encoder_id)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    VkmsEncoder* e = find_encoder(encoder_id);
    if (!e) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModeEncoder>(1);
    r->encoder_id = e->id;
    r->encoder_type = DRM_MODE_ENCODER_TMDS;
    // The link of the moment: drmModeSetCrtc sets it, and crtc_off clears it.
    r->crtc_id = e->crtc_id;
    r->possible_crtcs = e->possible_crtcs;
    r->possible_clones = 0;
    dev.descriptions++;
    return r;
}

void drmModeFreeEncoder(drmModeEncoderPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModeCrtcPtr drmModeGetCrtc(int fd, uint32_t crtcId)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    CrtcRt* c = find_crtc(crtcId);
    if (!c) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModeCrtc>(1);
    r->crtc_id = c->id;
    r->buffer_id = crtc_fb(*c);
    r->x = c->x;
    r->y = c->y;
    r->mode_valid = c->active ? 1 : 0;
    r->mode = c->mode;
    // Taken from the mode, so both are 0 while the CRTC is off.
    r->width = c->mode.hdisplay;
    r->height = c->mode.vdisplay;
    r->gamma_size = 256;
    dev.descriptions++;
    return r;
}

void drmModeFreeCrtc(drmModeCrtcPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModePlaneResPtr drmModeGetPlaneResources(int fd)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    // Without the universal-planes capability only overlays are listed. With the default topology,
    // which has just a primary plane, the list is then empty.
    bool universal = dev.fds[fd].universal_planes;
    std::vector<uint32_t> ids;
    for (auto& p : dev.planes)
        if (universal || p.cfg.type == VKMS_PLANE_OVERLAY)
            ids.push_back(p.cfg.id);
    auto* r = alloc_array<drmModePlaneRes>(1);
    r->count_planes = static_cast<uint32_t>(ids.size());
    r->planes = alloc_array<uint32_t>(ids.size());
    std::copy(ids.begin(), ids.end(), r->planes);
    dev.descriptions++;
    return r;
}

void drmModeFreePlaneResources(drmModePlaneResPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->planes);
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModePlanePtr drmModeGetPlane(int fd, uint32_t plane_id)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    // Counted before the lookup, so calls with an unknown id count as well.
    dev.calls.get_plane_calls++;
    PlaneRt* p = find_plane(plane_id);
    if (!p) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModePlane>(1);
    static const uint32_t formats[] = {DRM_FORMAT_XRGB8888, DRM_FORMAT_ARGB8888, DRM_FORMAT_RGB565};
    r->count_formats = 3;
    r->formats = alloc_array<uint32_t>(3);
    std::copy(std::begin(formats), std::end(formats), r->formats);
    r->plane_id = p->cfg.id;
    r->crtc_id = p->st.crtc_id;
    r->fb_id = p->st.fb_id;
    // The field is unsigned, so a plane at -10 is reported as 4294967286; casting back to a signed
    // 32-bit value restores it.
    r->crtc_x = static_cast<uint32_t>(p->st.crtc_x);
    r->crtc_y = static_cast<uint32_t>(p->st.crtc_y);
    // Drops the fraction of the 16.16 value, leaving whole pixels.
    r->x = p->st.src_x >> 16;
    r->y = p->st.src_y >> 16;
    r->possible_crtcs = p->cfg.possible_crtcs;
    r->gamma_size = 0;
    dev.descriptions++;
    return r;
}

void drmModeFreePlane(drmModePlanePtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->formats);
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModeObjectPropertiesPtr drmModeObjectGetProperties(int fd, uint32_t object_id,
                                                      uint32_t object_type)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    // Only planes carry properties. A connector, encoder or CRTC that exists gives an empty list,
    // which is a success and differs from the ENOENT for an unknown id.
    std::vector<std::pair<uint32_t, uint64_t>> props;
    bool found = false;
    if (object_type == DRM_MODE_OBJECT_PLANE || object_type == DRM_MODE_OBJECT_ANY) {
        for (size_t i = 0; i < dev.planes.size(); i++) {
            if (dev.planes[i].cfg.id == object_id) {
                found = true;
                props.push_back({dev.prop_type, uint64_t(dev.planes[i].cfg.type)});
                // The z position is the plane's place in the topology.
                props.push_back({dev.prop_zpos, uint64_t(i)});
            }
        }
    }
    if (object_type == DRM_MODE_OBJECT_CONNECTOR || object_type == DRM_MODE_OBJECT_ANY)
        found = found || find_connector(object_id);
    if (object_type == DRM_MODE_OBJECT_ENCODER || object_type == DRM_MODE_OBJECT_ANY)
        found = found || find_encoder(object_id);
    if (object_type == DRM_MODE_OBJECT_CRTC || object_type == DRM_MODE_OBJECT_ANY)
        found = found || find_crtc(object_id);
    if (!found) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModeObjectProperties>(1);
    r->count_props = static_cast<uint32_t>(props.size());
    r->props = alloc_array<uint32_t>(props.size());
    r->prop_values = alloc_array<uint64_t>(props.size());
    for (size_t i = 0; i < props.size(); i++) {
        r->props[i] = props[i].first;
        r->prop_values[i] = props[i].second;
    }
    dev.descriptions++;
    return r;
}

void drmModeFreeObjectProperties(drmModeObjectPropertiesPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->props);
    std::free(ptr->prop_values);
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

drmModePropertyPtr drmModeGetProperty(int fd, uint32_t propertyId)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    if (propertyId != dev.prop_type && propertyId != dev.prop_zpos) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModePropertyRes>(1);
    r->prop_id = propertyId;
    if (propertyId == dev.prop_type) {
        // Indexed by the value that drmModeObjectGetProperties reports for the plane, so this
        // order and the values of VkmsPlaneType have to match.
        static const char* names[] = {"Overlay", "Primary", "Cursor"};
        r->flags = DRM_MODE_PROP_ENUM | DRM_MODE_PROP_IMMUTABLE;
        std::snprintf(r->name, sizeof r->name, "type");
        r->count_values = 3;
        r->values = alloc_array<uint64_t>(3);
        r->count_enums = 3;
        r->enums = alloc_array<drm_mode_property_enum>(3);
        for (int i = 0; i < 3; i++) {
            r->values[i] = uint64_t(i);
            r->enums[i].value = uint64_t(i);
            std::snprintf(r->enums[i].name, sizeof r->enums[i].name, "%s", names[i]);
        }
    } else {
        r->flags = DRM_MODE_PROP_RANGE | DRM_MODE_PROP_IMMUTABLE;
        std::snprintf(r->name, sizeof r->name, "zpos");
        r->count_values = 2;
        r->values = alloc_array<uint64_t>(2);
        r->values[0] = 0;
        r->values[1] = 255;
        r->enums = alloc_array<drm_mode_property_enum>(0);
    }
    r->blob_ids = alloc_array<uint32_t>(0);
    dev.descriptions++;
    return r;
}

void drmModeFreeProperty(drmModePropertyPtr ptr)
{
    if (!ptr)
        return;
    std::free(ptr->values);
    std::free(ptr->enums);
    std::free(ptr->blob_ids);
    std::free(ptr);
    std::lock_guard lock(mu);
    dev.descriptions--;
}

int drmModeAddFB2(int fd, uint32_t width, uint32_t height, uint32_t pixel_format,
                  const uint32_t bo_handles[4], const uint32_t pitches[4],
                  const uint32_t offsets[4], uint32_t* buf_id, uint32_t flags)
{
    std::lock_guard lock(mu);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    if (injected(VKMS_FAIL_ADD_FB))
        return fail(EIO);
    uint32_t cpp = bytes_per_pixel(pixel_format);
    if (flags != 0 || width == 0 || height == 0 || width > MAX_FB_DIM || height > MAX_FB_DIM ||
        cpp == 0)
        return fail(EINVAL);
    // The supported formats keep all their data in one plane, so anything in the other three slots
    // is an error.
    for (int i = 1; i < 4; i++)
        if (bo_handles[i] != 0 || pitches[i] != 0 || offsets[i] != 0)
            return fail(EINVAL);
    Buffer* b = find_handle(fd, bo_handles[0]);
    if (!b)
        return fail(ENOENT);
    // The last row needs only its pixels, not the full pitch: 1366x768 at 4 bytes with a pitch of
    // 5504 needs 5504 * 767 + 5464 = 4227032 bytes. The sum is taken in 64 bits so that large
    // offsets can't wrap.
    uint64_t need = uint64_t(offsets[0]) + uint64_t(pitches[0]) * (height - 1) + uint64_t(width) * cpp;
    if (pitches[0] < width * cpp || need > b->size)
        return fail(EINVAL);
    Framebuffer fb{dev.next_fb_id++, fd, static_cast<size_t>(b - dev.buffers.data()),
                   width,          height, pixel_format, pitches[0], offsets[0]};
    // This reference keeps the memory when the client destroys the handle while the framebuffer is
    // still in use.
    b->fb_refs++;
    dev.fbs[fb.id] = fb;
    *buf_id = fb.id;
    return 0;
}

// A client can remove only its own framebuffers; one of another owner looks as if it didn't exist.
// Removing one that is being shown switches off what shows it.
int drmModeRmFB(int fd, uint32_t bufferId)
{
    std::lock_guard lock(mu);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return -err;
    }
    auto it = dev.fbs.find(bufferId);
    if (it == dev.fbs.end() || it->second.owner != fd) {
        errno = ENOENT;
        return -ENOENT;
    }
    remove_fb(bufferId);
    return 0;
}

// Sets a mode or, with a null mode, switches the CRTC off. Everything is checked and routed before
// the first change, so a failed call leaves the display as it was.
int drmModeSetCrtc(int fd, uint32_t crtcId, uint32_t bufferId, uint32_t x, uint32_t y,
                   uint32_t* connectors, int count, drmModeModeInfoPtr mode)
{
    std::lock_guard lock(mu);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    // Counted ahead of the injected failures and the checks, so failed attempts are included.
    dev.calls.set_crtc_calls++;
    if (injected(VKMS_FAIL_SET_CRTC) || injected(VKMS_FAIL_SETUP))
        return fail(EIO);
    CrtcRt* crtc = find_crtc(crtcId);
    if (!crtc)
        return fail(ENOENT);
    int ci = crtc_index(crtcId);
    if (!mode) {
        if (bufferId != 0 || count != 0)
            return fail(EINVAL);
        crtc_off(*crtc);
        dev.generation++;
        collect_foreign();
        return 0;
    }
    if (count <= 0 || !connectors || mode->hdisplay == 0 || mode->vdisplay == 0)
        return fail(EINVAL);
    // All bits set means to keep the framebuffer that is shown now. If there is none the id
    // becomes 0, which the next test refuses.
    if (bufferId == 0xffffffffu)
        bufferId = crtc_fb(*crtc);
    if (bufferId == 0)
        return fail(EINVAL);
    auto fbit = dev.fbs.find(bufferId);
    if (fbit == dev.fbs.end())
        return fail(ENOENT);
    const Framebuffer& fb = fbit->second;
    // The visible area must lie inside the framebuffer: with a width of 1920 and a mode of 1280, x
    // may be at most 640.
    if (uint64_t(x) + mode->hdisplay > fb.width || uint64_t(y) + mode->vdisplay > fb.height)
        return fail(ENOSPC);

    // Route every connector before changing anything.
    std::vector<std::pair<VkmsConnector*, VkmsEncoder*>> routes;
    for (int i = 0; i < count; i++) {
        VkmsConnector* conn = find_connector(connectors[i]);
        if (!conn)
            return fail(ENOENT);
        // The connector keeps its encoder if that can drive this CRTC; otherwise it gets the first
        // one that can.
        VkmsEncoder* enc = find_encoder(conn->encoder_id);
        if (!enc || ci >= 32 || !((enc->possible_crtcs >> ci) & 1u)) {
            enc = nullptr;
            for (auto& e : dev.topo.encoders)
                if (ci < 32 && ((e.possible_crtcs >> ci) & 1u)) {
                    enc = &e;
                    break;
                }
        }
        if (!enc)
            return fail(EINVAL);
        routes.push_back({conn, enc});
    }

    for (auto& [conn, enc] : routes) {
        for (auto& other : dev.crtcs) {
            if (other.id == crtcId)
                continue;
            auto& list = other.connectors;
            auto pos = std::find(list.begin(), list.end(), conn->id);
            // A connector has one CRTC at a time, so it is taken from its former one, and a CRTC
            // without connectors can't stay on.
            if (pos != list.end()) {
                list.erase(pos);
                if (list.empty())
                    crtc_off(other);
            }
        }
        // Linked after the loop above: crtc_off clears the CRTC of encoders still tied to the one
        // it switches off, and would undo a link made earlier.
        conn->encoder_id = enc->id;
        enc->crtc_id = crtcId;
    }
    crtc->active = true;
    crtc->mode = *mode;
    crtc->x = x;
    crtc->y = y;
    crtc->connectors.clear();
    for (int i = 0; i < count; i++)
        crtc->connectors.push_back(connectors[i]);
    // The primary plane then covers the whole mode and reads from x, y. The CRTC's own fb_id is
    // used only without such a plane, so one of the two is the source, as crtc_fb expects.
    if (PlaneRt* primary = primary_plane_of(ci)) {
        primary->st = VkmsPlaneState{crtcId, bufferId, 0, 0, mode->hdisplay, mode->vdisplay,
                                     x << 16, y << 16, uint32_t(mode->hdisplay) << 16,
                                     uint32_t(mode->vdisplay) << 16};
        crtc->fb_id = 0;
    } else {
        crtc->fb_id = bufferId;
    }
    dev.generation++;
    // The framebuffer that was just replaced may have been a foreign one.
    collect_foreign();
    return 0;
}

// Shows part of a framebuffer in a rectangle of the CRTC, scaled if the sizes differ. The
// rectangle may reach past the screen's edges, as vkms_snapshot clips it. The plane's state is
// replaced only after all checks have passed.
int drmModeSetPlane(int fd, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, uint32_t flags,
                    int32_t crtc_x, int32_t crtc_y, uint32_t crtc_w, uint32_t crtc_h,
                    uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
    std::lock_guard lock(mu);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    dev.calls.set_plane_calls++;
    if (injected(VKMS_FAIL_SET_PLANE))
        return fail(EIO);
    PlaneRt* plane = find_plane(plane_id);
    if (!plane)
        return fail(ENOENT);
    // Framebuffer 0 switches the plane off, and the other arguments are then not looked at.
    if (fb_id == 0) {
        plane_off(*plane);
        dev.generation++;
        collect_foreign();
        return 0;
    }
    CrtcRt* crtc = find_crtc(crtc_id);
    if (!crtc)
        return fail(ENOENT);
    auto fbit = dev.fbs.find(fb_id);
    if (fbit == dev.fbs.end())
        return fail(ENOENT);
    int ci = crtc_index(crtc_id);
    if (ci >= 32 || !((plane->cfg.possible_crtcs >> ci) & 1u) || flags != 0)
        return fail(EINVAL);
    // The right and bottom edges must fit a signed 32-bit number; adding in 64 bits lets the test
    // see an overflow.
    if (crtc_w > INT_MAX || crtc_h > INT_MAX || int64_t(crtc_x) + crtc_w > INT_MAX ||
        int64_t(crtc_y) + crtc_h > INT_MAX)
        return fail(ERANGE);
    const Framebuffer& fb = fbit->second;
    uint64_t fw = uint64_t(fb.width) << 16;
    uint64_t fh = uint64_t(fb.height) << 16;
    // Written with subtractions after the size test, so nothing can wrap. If the source is as wide
    // as the framebuffer, the only src_x that passes is 0.
    if (src_w > fw || src_x > fw - src_w || src_h > fh || src_y > fh - src_h)
        return fail(ENOSPC);
    if (!crtc->active || crtc_w == 0 || crtc_h == 0 || src_w == 0 || src_h == 0)
        return fail(EINVAL);
    plane->st = VkmsPlaneState{crtc_id, fb_id, crtc_x, crtc_y, crtc_w, crtc_h,
                               src_x,   src_y, src_w,  src_h};
    dev.generation++;
    collect_foreign();
    return 0;
}

}  // extern "C"
