// fake_kms: dumb buffers and the memory file they are carved from, and what
// reads the memory back (the snapshot) or fills it (another program's
// framebuffer).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <drm_fourcc.h>

#include "sim/fake_kms_device.h"

namespace fake_kms {

// Handles belong to the descriptor that created them, so both must match: a number from another
// descriptor gives null, which map_dumb, destroy_dumb and drmModeAddFB2 report as ENOENT. The
// pointer leads into dev.buffers and holds only until alloc_buffer appends a record, since the
// vector may then move.
Buffer* find_handle(int fd, uint32_t handle)
{
    // Destroyed buffers stay in the list with handle 0, so without this test a lookup of 0 could
    // find one of them.
    if (handle == 0)
        return nullptr;
    for (auto& b : dev.buffers)
        if (b.handle == handle && b.owner == fd)
            return &b;
    return nullptr;
}

// Which buffers have some page mapped in this process, from /proc/self/maps
// (the device cannot see the client's mmap calls, the process map can).
std::vector<bool> mapped_buffers()
{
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
        // The widths 7 and 31 leave room for the terminating zero in perms and devname. The path
        // is not parsed; it stays in the line for the name test below.
        if (std::sscanf(line, "%llx-%llx %7s %llx %31s %llu", &start, &end, perms, &off, devname, &inode) != 6)
            continue;
        // An inode number is unique only within one filesystem, so the name has to match as well.
        if (inode != st.st_ino || !std::strstr(line, "memfd:fake_kms"))
            continue;
        uint64_t lo = off;
        uint64_t hi = off + (end - start);
        for (size_t i = 0; i < dev.buffers.size(); i++) {
            const Buffer& b = dev.buffers[i];
            // Both ranges are half-open, and one shared page is enough. A mapping of file bytes
            // 4096 to 8192 marks a buffer at offset 4096 but not one at 8192, because 8192 < 8192
            // is false.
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

namespace {

// memory_live is part of the test so that pages already given back are not punched out again.
bool released(const Buffer& b)
{
    return b.memory_live && b.handle == 0 && b.fb_refs == 0;
}

// The memory file's pages of the buffer go back to the system.
void give_back(Buffer& b)
{
    b.memory_live = false;
    // Linux demands KEEP_SIZE with PUNCH_HOLE. The file keeps its length, so the offsets of the
    // other buffers stay good.
    fallocate(dev.memfd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(b.offset),
              static_cast<off_t>(b.size));
}

}  // namespace

// Called once a handle is cleared or a framebuffer reference dropped. The cheap test comes first,
// so the process map is read only for a buffer that nothing else holds.
void release_buffer_memory_if_unused(size_t index)
{
    // Memory still mapped by the client stays, as the kernel keeps it until
    // the last mapping goes (release_unmapped_memory).
    if (released(dev.buffers[index]) && !mapped_buffers()[index])
        give_back(dev.buffers[index]);
}

void release_unmapped_memory()
{
    if (std::none_of(dev.buffers.begin(), dev.buffers.end(), released))
        return;
    // One reading serves the whole loop: give_back leaves the list's length alone, so the indices
    // keep matching.
    const std::vector<bool> mapped = mapped_buffers();
    for (size_t i = 0; i < dev.buffers.size(); i++)
        if (released(dev.buffers[i]) && !mapped[i])
            give_back(dev.buffers[i]);
}

// Cuts the buffer from the end of the memory file; holes left by give_back are not filled again.
// The size must be whole pages, as both callers round it, because the offset is later handed out
// for mmap, which takes only page-aligned ones. The new record is the last in dev.buffers.
int alloc_buffer(uint64_t size, int owner, uint32_t* handle)
{
    uint64_t offset = dev.file_end;
    if (ftruncate(dev.memfd, static_cast<off_t>(offset + size)) != 0)
        return ENOMEM;
    dev.file_end = offset + size;
    // The kernel gives a dumb buffer its memory, zeroed, when it is created:
    // a buffer that cannot have it is refused then, not found short at its
    // first write, and that write finds the memory there.
    if (fallocate(dev.memfd, 0, static_cast<off_t>(offset), static_cast<off_t>(size)) != 0)
        return ENOMEM;
    Buffer b{};
    b.offset = offset;
    b.size = size;
    // The counter is shared by all descriptors and starts at 1, which leaves 0 free to mean a
    // destroyed handle.
    b.handle = dev.next_handle++;
    b.owner = owner;
    b.memory_live = true;
    dev.buffers.push_back(b);
    *handle = b.handle;
    return 0;
}

void unref_fb_buffer(const Framebuffer& fb)
{
    // The count drops first, since the release below acts only when it has reached zero.
    dev.buffers[fb.buffer].fb_refs--;
    release_buffer_memory_if_unused(fb.buffer);
}

int create_dumb(int fd, drm_mode_create_dumb* req)
{
    if (injected(FAKE_KMS_FAIL_CREATE_DUMB))
        return EIO;
    if (req->flags != 0 || req->width == 0 || req->height == 0 || req->bpp == 0)
        return EINVAL;
    // These bounds keep a row at 16384 * 8 bytes before alignment, so the 64-bit sums below cannot
    // wrap.
    if (req->width > MAX_DIM || req->height > MAX_DIM || req->bpp > 64)
        return EINVAL;
    uint64_t cpp = (req->bpp + 7) / 8;
    uint64_t align = dev.topo.pitch_align;
    // Rounds the row up to the device's alignment. With width 1366, 4 bytes a pixel and an
    // alignment of 64, 5464 bytes become 86 * 64 = 5504.
    uint64_t pitch = (req->width * cpp + align - 1) / align * align;
    if (pitch > UINT32_MAX)
        return EINVAL;
    // Rounds up to whole pages: a pitch of 1600 and 600 rows give 960000 bytes, which become 235
    // pages or 962560 bytes.
    uint64_t size = (pitch * req->height + PAGE - 1) / PAGE * PAGE;
    if (size > MAX_BUFFER_BYTES)
        return ENOMEM;
    uint32_t handle = 0;
    if (int err = alloc_buffer(size, fd, &handle))
        return err;
    // The request is filled in only after the allocation succeeded, so a refused call leaves the
    // caller's structure as it was.
    req->handle = handle;
    req->pitch = static_cast<uint32_t>(pitch);
    req->size = size;
    return 0;
}

int map_dumb(int fd, drm_mode_map_dumb* req)
{
    if (injected(FAKE_KMS_FAIL_MAP_DUMB))
        return EIO;
    if (req->pad != 0)
        return EINVAL;
    Buffer* b = find_handle(fd, req->handle);
    if (!b)
        return ENOENT;
    // Nothing is mapped here. The client passes this offset to mmap on its descriptor, which
    // drmOpen duplicated from the memory file.
    req->offset = b->offset;
    return 0;
}

int destroy_dumb(int fd, drm_mode_destroy_dumb* req)
{
    Buffer* b = find_handle(fd, req->handle);
    if (!b)
        return ENOENT;
    // Only the handle goes. The record must stay in the list because framebuffers refer to buffers
    // by index, and the memory stays while a framebuffer or a mapping uses it.
    b->handle = 0;
    release_buffer_memory_if_unused(static_cast<size_t>(b - dev.buffers.data()));
    return 0;
}

// 0 means an unsupported format, which drmModeAddFB2 refuses.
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

}  // namespace fake_kms

using namespace fake_kms;

void fake_kms_steal_plane(uint32_t plane_id)
{
    std::lock_guard guard(lock);
    ensure_configured();
    PlaneRt* p = find_plane(plane_id);
    if (!p)
        return;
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
    std::vector<uint32_t> row(w, FAKE_KMS_FOREIGN_RGB);
    for (uint32_t y = 0; y < h; y++)
        if (pwrite(dev.memfd, row.data(), w * 4, static_cast<off_t>(dev.buffers[index].offset + uint64_t(y) * w * 4)) !=
            static_cast<ssize_t>(w * 4))
            break;  // the memfd is sized for every buffer; a short write leaves the rest black
    Framebuffer fb{dev.next_fb_id++, OWNER_FOREIGN, index, w, h, DRM_FORMAT_XRGB8888, w * 4, 0};
    dev.buffers[index].fb_refs++;
    dev.fbs[fb.id] = fb;
    p->st.crtc_id = crtc ? crtc->id : 0;
    p->st.fb_id = fb.id;
    p->st.crtc_x = p->st.crtc_y = 0;
    p->st.crtc_w = w;
    p->st.crtc_h = h;
    p->st.src_x = p->st.src_y = 0;
    p->st.src_w = w << 16;
    p->st.src_h = h << 16;
    dev.generation++;
    collect_foreign();
}

namespace {

// The CRTC whose picture the display shows: the first active one of the list.
CrtcRt* shown_crtc()
{
    for (auto& c : dev.crtcs)
        if (c.active)
            return &c;
    return nullptr;
}

struct Layer {
    uint32_t fb_id;
    FakeKmsPlaneState st;
};

// What makes up the CRTC's picture, bottom first: its own framebuffer when
// it has no primary plane, then its primary, overlay and cursor planes.
std::vector<Layer> shown_layers(const CrtcRt& crtc)
{
    uint32_t mw = crtc.mode.hdisplay;
    uint32_t mh = crtc.mode.vdisplay;
    std::vector<Layer> layers;
    if (!primary_plane_of(crtc_index(crtc.id)) && crtc.fb_id)
        layers.push_back(
            {crtc.fb_id, {crtc.id, crtc.fb_id, 0, 0, mw, mh, crtc.x << 16, crtc.y << 16, mw << 16, mh << 16}});
    for (FakeKmsPlaneType type : {FAKE_KMS_PLANE_PRIMARY, FAKE_KMS_PLANE_OVERLAY, FAKE_KMS_PLANE_CURSOR})
        for (auto& p : dev.planes)
            if (p.cfg.type == type && p.st.crtc_id == crtc.id && p.st.fb_id)
                layers.push_back({p.st.fb_id, p.st});
    return layers;
}

}  // namespace

uint64_t fake_kms_shown_fingerprint()
{
    std::lock_guard guard(lock);
    ensure_configured();
    // Four lanes of a multiply-xor hash over 64-bit words, read through the
    // memory file a piece at a time (one pass over the bytes, no copy of the
    // frame; a mapping would show in the device's look at the process map).
    uint64_t lane[4] = {dev.generation, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull};
    CrtcRt* crtc = shown_crtc();
    if (!crtc)
        return lane[0];
    static uint64_t piece[8192];  // used under the lock only
    for (const Layer& l : shown_layers(*crtc)) {
        auto it = dev.fbs.find(l.fb_id);
        if (it == dev.fbs.end())
            continue;
        const Framebuffer& fb = it->second;
        uint64_t at = dev.buffers[fb.buffer].offset + fb.offset;
        uint64_t left = uint64_t(fb.pitch) * fb.height;
        while (left > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, sizeof piece));
            ssize_t got = pread(dev.memfd, piece, want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            size_t bytes = static_cast<size_t>(got);
            std::memset(reinterpret_cast<uint8_t*>(piece) + bytes, 0, (8 - bytes % 8) % 8);
            size_t words = (bytes + 7) / 8, i = 0;
            for (; i + 4 <= words; i += 4)
                for (int k = 0; k < 4; k++)
                    lane[k] = (lane[k] ^ piece[i + k]) * 0x100000001b3ull;
            for (; i < words; i++)
                lane[0] = (lane[0] ^ piece[i]) * 0x100000001b3ull;
            at += bytes;
            left -= bytes;
        }
    }
    return lane[0] ^ (lane[1] * 3) ^ (lane[2] * 5) ^ (lane[3] * 7);
}

bool fake_kms_snapshot(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height)
{
    std::lock_guard guard(lock);
    ensure_configured();
    CrtcRt* crtc = shown_crtc();
    if (!crtc)
        return false;
    uint32_t mw = crtc->mode.hdisplay;
    uint32_t mh = crtc->mode.vdisplay;
    rgb->assign(size_t(mw) * mh * 3, 0);
    *width = mw;
    *height = mh;

    for (const Layer& l : shown_layers(*crtc)) {
        auto it = dev.fbs.find(l.fb_id);
        if (it == dev.fbs.end() || l.st.crtc_w == 0 || l.st.crtc_h == 0)
            continue;
        const Framebuffer& fb = it->second;
        uint32_t cpp = bytes_per_pixel(fb.format);
        std::vector<uint8_t> src(size_t(fb.pitch) * fb.height);
        const Buffer& b = dev.buffers[fb.buffer];
        if (pread(dev.memfd, src.data(), src.size(), static_cast<off_t>(b.offset + fb.offset)) !=
            static_cast<ssize_t>(src.size()))
            continue;
        // Only the part of the destination that lies on the mode is drawn.
        int64_t dy0 = std::max<int64_t>(0, -int64_t(l.st.crtc_y));
        int64_t dy1 = std::min<int64_t>(l.st.crtc_h, int64_t(mh) - l.st.crtc_y);
        int64_t dx0 = std::max<int64_t>(0, -int64_t(l.st.crtc_x));
        int64_t dx1 = std::min<int64_t>(l.st.crtc_w, int64_t(mw) - l.st.crtc_x);
        for (int64_t dy = dy0; dy < dy1; dy++) {
            int64_t y = int64_t(l.st.crtc_y) + dy;
            uint64_t sy = (uint64_t(l.st.src_y) + (uint64_t(2 * dy + 1) * l.st.src_h) / (2 * uint64_t(l.st.crtc_h))) >>
                          16;
            sy = std::min<uint64_t>(sy, fb.height - 1);
            const uint8_t* srow = src.data() + sy * fb.pitch;
            uint8_t* drow = rgb->data() + size_t(y) * mw * 3;
            for (int64_t dx = dx0; dx < dx1; dx++) {
                int64_t x = int64_t(l.st.crtc_x) + dx;
                uint64_t sx = (uint64_t(l.st.src_x) +
                               (uint64_t(2 * dx + 1) * l.st.src_w) / (2 * uint64_t(l.st.crtc_w))) >>
                              16;
                sx = std::min<uint64_t>(sx, fb.width - 1);
                const uint8_t* s = srow + sx * cpp;
                uint8_t* d = drow + size_t(x) * 3;
                if (cpp == 4) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                } else {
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
