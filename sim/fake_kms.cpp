// fake_kms: the device record, its objects and the control and read-back
// interface (sim/fake_kms.h). The topology text is read in
// fake_kms_topology.cpp, buffers and their memory live in
// fake_kms_buffers.cpp, the libdrm entry points in fake_kms_libdrm.cpp; all
// of them work on the one record below under its one lock, so that the
// launcher and the PC build's window thread can both come through.
#include "sim/fake_kms.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"
#include "sim/fake_kms_device.h"

namespace fake_kms {

// Not recursive: the public functions below take it once and then call only helpers that expect it
// held. Code already inside must use configure_locked, for example, since fake_kms_configure would
// lock a second time.
std::mutex lock;
Device dev;

namespace {

// The errno a non-device descriptor gives for a DRM request.
int foreign_fd_errno(int fd)
{
    // F_GETFD fails on a descriptor that is not open, which gives EBADF; an open one that belongs
    // to something else gives ENOTTY, as an ioctl it does not know would.
    return fcntl(fd, F_GETFD) < 0 ? EBADF : ENOTTY;
}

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

}  // namespace

// Makes the device on first use, so a client need not call fake_kms_configure before its first
// request. Requires the lock.
void ensure_configured()
{
    if (!dev.configured)
        configure_locked(fake_kms_default_topology());
}

bool injected(FakeKmsFailure f)
{
    return dev.fail[f];
}

bool known_fd(int fd)
{
    return dev.fds.count(fd) != 0;
}

// Searches the device's own copy of the topology, whose routing changes at run time. The pointer
// is good only until the next configure_locked, which replaces the vectors.
FakeKmsConnector* find_connector(uint32_t id)
{
    for (auto& c : dev.topo.connectors)
        if (c.id == id)
            return &c;
    return nullptr;
}

FakeKmsEncoder* find_encoder(uint32_t id)
{
    for (auto& e : dev.topo.encoders)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The index doubles as the bit position in the possible_crtcs masks, which holds because
// configure_locked fills dev.crtcs in topology order. An unknown id gives -1.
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

PlaneRt* primary_plane_of(int crtc_idx)
{
    // Catches the -1 of crtc_index, and keeps the shift below inside the 32 bits of the mask. With
    // possible_crtcs 0b10 a plane serves index 1 but not index 0.
    if (crtc_idx < 0 || crtc_idx >= 32)
        return nullptr;
    for (auto& p : dev.planes)
        if (p.cfg.type == FAKE_KMS_PLANE_PRIMARY && (p.cfg.possible_crtcs >> crtc_idx) & 1u)
            return &p;
    return nullptr;
}

uint32_t crtc_fb(const CrtcRt& c)
{
    // A primary plane may be able to serve several CRTCs and be showing on another one just now;
    // this CRTC then shows nothing, so the answer is 0. The CRTC's own fb_id counts only where no
    // primary plane can serve it.
    PlaneRt* primary = primary_plane_of(crtc_index(c.id));
    if (primary)
        return primary->st.crtc_id == c.id ? primary->st.fb_id : 0;
    return c.fb_id;
}

void plane_off(PlaneRt& p)
{
    p.st = FakeKmsPlaneState{};
}

// Leaves the generation and the framebuffer table alone; remove_fb, for one, does both steps
// itself after calling this.
void crtc_off(CrtcRt& c)
{
    c.active = false;
    c.mode = drmModeModeInfo{};
    c.fb_id = 0;
    c.x = c.y = 0;
    c.connectors.clear();
    // Only the encoder's link to the CRTC is cut. The connector keeps its current encoder.
    for (auto& conn : dev.topo.connectors) {
        FakeKmsEncoder* enc = find_encoder(conn.encoder_id);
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

// Another program's framebuffer lives as long as something shows it.
void collect_foreign()
{
    for (auto it = dev.fbs.begin(); it != dev.fbs.end();) {
        const Framebuffer& fb = it->second;
        bool shown = false;
        for (auto& p : dev.planes)
            shown = shown || p.st.fb_id == fb.id;
        for (auto& c : dev.crtcs)
            shown = shown || c.fb_id == fb.id;
        if (fb.owner == OWNER_FOREIGN && !shown) {
            Buffer& b = dev.buffers[fb.buffer];
            // The handle must be cleared before the unref: a buffer's memory is given back only
            // when it has neither a handle nor a framebuffer. The unref in turn comes before the
            // erase, because fb refers into the map entry.
            b.handle = 0;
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
    // CRTCs go first, while the planes still hold the id. crtc_fb reads the primary plane's state,
    // so with the planes cleared earlier it would give 0 and the CRTC would stay on.
    for (size_t ci = 0; ci < dev.crtcs.size(); ci++) {
        CrtcRt& c = dev.crtcs[ci];
        if (c.active && crtc_fb(c) == id)
            crtc_off(c);
    }
    for (auto& p : dev.planes)
        if (p.st.fb_id == id)
            plane_off(p);
    // Copied because the erase destroys the entry, while the unref still needs its buffer index.
    Framebuffer fb = it->second;
    dev.fbs.erase(it);
    unref_fb_buffer(fb);
    dev.generation++;
    // Switching a CRTC off may have cleared an overlay that showed a foreign framebuffer, so the
    // sweep comes last.
    collect_foreign();
}

// Requires the lock. The topology passed in must not be dev.topo itself, which is wiped before it
// is copied.
void configure_locked(const FakeKmsTopology& topo)
{
    // The descriptors are closed before the record is reset, as their numbers are kept nowhere
    // else here.
    if (dev.memfd >= 0)
        close(dev.memfd);
    for (auto& [fd, st] : dev.fds)
        close(fd);
    dev = Device{};
    dev.configured = true;
    dev.topo = topo;
    // create_dumb divides by the alignment, so 0 becomes 1, which leaves pitches unrounded.
    if (dev.topo.pitch_align == 0)
        dev.topo.pitch_align = 1;
    for (auto& c : topo.crtcs) {
        CrtcRt rt{};
        rt.id = c.id;
        dev.crtcs.push_back(rt);
    }
    for (auto& p : topo.planes)
        dev.planes.push_back(PlaneRt{p, FakeKmsPlaneState{}});
    dev.memfd = memfd_create("fake_kms", MFD_CLOEXEC);
    struct stat st {};
    // Device and inode number together identify the memory file; check_fd_locked compares them to
    // recognise descriptors opened through the node.
    if (dev.memfd >= 0 && fstat(dev.memfd, &st) == 0) {
        dev.memfd_dev = st.st_dev;
        dev.memfd_ino = st.st_ino;
    }
    // Has to follow memfd_create, since the link's target contains the descriptor number.
    publish_node(true);
    // Properties and framebuffers are numbered above every topology object, so no id means two
    // things. With a highest id of 40, the properties are 41 and 42 and framebuffers start at 50.
    uint32_t top = max_object_id();
    dev.prop_type = top + 1;
    dev.prop_zpos = top + 2;
    dev.next_fb_id = top + 10;
}

void publish_node(bool present)
{
    if (paths_root().empty())
        return;
    std::string node = sys_path(PATH_DRM_CARD).c_str();
    struct stat st {};
    // lstat looks at the link itself. A link left by an ended process may point nowhere, and stat
    // would report it missing, after which symlink would fail with EEXIST.
    if (lstat(node.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "fake_kms: %s is not the device's link; left as it is\n", node.c_str());
            return;
        }
        unlink(node.c_str());  // an earlier device's, or this one's going away
    }
    if (!present || dev.memfd < 0)
        return;
    // Results are ignored because the directories may already exist; a real failure shows up in
    // the symlink message.
    mkdir(sys_path("/dev").c_str(), 0755);
    mkdir(sys_path("/dev/dri").c_str(), 0755);
    // /proc/self is resolved by whichever process opens the node, so the link leads to the device
    // only where that descriptor number is the memory file. With memfd 5 the target is
    // /proc/self/fd/5.
    std::string target = "/proc/self/fd/" + std::to_string(dev.memfd);
    if (symlink(target.c_str(), node.c_str()) != 0)
        std::fprintf(stderr, "fake_kms: symlink %s: %s\n", node.c_str(), std::strerror(errno));
}

// Returns 0 or a positive errno value, and does not set errno itself.
int check_fd_locked(int fd)
{
    ensure_configured();
    if (known_fd(fd))
        return 0;
    // A descriptor that the client opened on the node itself is one of the
    // device's from its first request on, as the kernel's would be.
    struct stat st {};
    if (dev.memfd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev.memfd_dev && st.st_ino == dev.memfd_ino) {
        dev.fds[fd] = FdState{false, false};
        return 0;
    }
    return foreign_fd_errno(fd);
}

}  // namespace fake_kms

using namespace fake_kms;

void fake_kms_configure(const FakeKmsTopology& topology)
{
    std::lock_guard guard(lock);
    configure_locked(topology);
}

void fake_kms_set_failure(FakeKmsFailure which, bool on)
{
    std::lock_guard guard(lock);
    ensure_configured();
    dev.fail[which] = on;
    // This switch acts at once by removing or restoring the node; descriptors already open are not
    // touched. The other switches only set their flag here.
    if (which == FAKE_KMS_FAIL_OPEN)
        publish_node(!on);
}

void fake_kms_plane_off(uint32_t plane_id)
{
    std::lock_guard guard(lock);
    ensure_configured();
    // An unknown id is ignored. Unlike remove_fb, this leaves the CRTC active even when its
    // primary plane goes off.
    if (PlaneRt* p = find_plane(plane_id)) {
        plane_off(*p);
        dev.generation++;
        collect_foreign();
    }
}

FakeKmsCounts fake_kms_counts()
{
    std::lock_guard guard(lock);
    ensure_configured();
    // The call counters are taken over from the record; the live counts are worked out afresh
    // below.
    FakeKmsCounts c = dev.calls;
    c.open_fds = static_cast<int>(dev.fds.size());
    c.dumb_buffers = 0;
    // A destroyed buffer keeps its slot with handle 0, because framebuffers refer to buffers by
    // index; the slot must not be counted.
    for (auto& b : dev.buffers)
        if (b.handle != 0 && b.owner != OWNER_FOREIGN)
            c.dumb_buffers++;
    c.framebuffers = 0;
    for (auto& [id, fb] : dev.fbs)
        if (fb.owner != OWNER_FOREIGN)
            c.framebuffers++;
    c.mappings = 0;
    for (bool m : mapped_buffers())
        c.mappings += m ? 1 : 0;
    c.descriptions = dev.descriptions;
    // Comes before the fstat so that memory the client has unmapped since the last look is already
    // gone from the figure.
    release_unmapped_memory();
    struct stat st {};
    // st_blocks counts units of 512 bytes, so one 4096-byte page shows as 8 blocks. Holes punched
    // in the file are not included, unlike in st_size.
    c.memory_bytes = dev.memfd >= 0 && fstat(dev.memfd, &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
    return c;
}

bool fake_kms_plane_state(uint32_t plane_id, FakeKmsPlaneState* out)
{
    std::lock_guard guard(lock);
    ensure_configured();
    PlaneRt* p = find_plane(plane_id);
    if (!p)
        return false;
    *out = p->st;
    return true;
}

bool fake_kms_crtc_state(uint32_t crtc_id, FakeKmsCrtcState* out)
{
    std::lock_guard guard(lock);
    ensure_configured();
    CrtcRt* c = find_crtc(crtc_id);
    // False means an unknown id, with `out` untouched. A CRTC that is merely off gives true, with
    // a zero mode size and no connectors.
    if (!c)
        return false;
    out->active = c->active;
    out->fb_id = crtc_fb(*c);
    out->hdisplay = c->mode.hdisplay;
    out->vdisplay = c->mode.vdisplay;
    out->connectors = c->connectors;
    return true;
}

bool fake_kms_fb_info(uint32_t fb_id, FakeKmsFbInfo* out)
{
    std::lock_guard guard(lock);
    ensure_configured();
    auto it = dev.fbs.find(fb_id);
    if (it == dev.fbs.end())
        return false;
    const Framebuffer& fb = it->second;
    *out = FakeKmsFbInfo{fb.width, fb.height, fb.format, fb.pitch, fb.owner == OWNER_FOREIGN};
    return true;
}

uint32_t fake_kms_generation()
{
    std::lock_guard guard(lock);
    // Does not configure the device. A reconfigure replaces the whole record, this number
    // included, so values compare only within one configuration.
    return dev.generation;
}
