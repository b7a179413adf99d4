// fake_kms: the libdrm entry points that the display code calls, linked in
// place of libdrm. Each takes the device's lock and answers as the kernel's
// mode-setting interface would (sim/fake_kms.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <drm_fourcc.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "sim/fake_kms_device.h"

using namespace fake_kms;

namespace {

// Builds a full timing from the size and refresh rate alone, by adding fixed blanking to both
// directions.
void fill_mode(drmModeModeInfo* m, const FakeKmsMode& vm, bool preferred)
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
    // The clock is in kHz. For 1920x1080 at 60 Hz the totals are 2080 and 1110, and 2080 * 1110 *
    // 60 / 1000 gives 138528. The product is taken in 64 bits because large modes would overflow
    // 32.
    m->clock = static_cast<uint32_t>(uint64_t(m->htotal) * m->vtotal * vm.vrefresh / 1000);
    m->type = DRM_MODE_TYPE_DRIVER | (preferred ? DRM_MODE_TYPE_PREFERRED : 0);
    std::snprintf(m->name, sizeof m->name, "%ux%u", h, v);
}

// Zeroed room for n elements of a description's array; at least one, so that
// an empty array is not mistaken for a failed allocation.
template <typename T>
T* alloc_array(size_t n)
{
    // The memory comes from calloc, so it must go back through std::free, as release_description
    // does it.
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

// 0 when every array of a description was allocated, else ENOMEM.
template <typename... Arrays>
int allocated(const Arrays*... arrays)
{
    // Callers allocate all their arrays first and test them together here; those that did succeed
    // are freed by describe() through `release`.
    return ((arrays != nullptr) && ...) ? 0 : ENOMEM;
}

// The frame of every drmModeGet* call: the device lock, the descriptor's
// check, a zeroed description, and `fill`, which looks the object up and
// fills the description in, giving 0 or an errno value (ENOENT for an
// unknown object, ENOMEM for an array that could not be allocated). A
// description handed out is counted until its drmModeFree*, which `release`
// is; on a failure whatever was allocated goes back through it and the
// result is null with errno set, as libdrm gives it.
template <typename Desc, typename Fill>
Desc* describe(int fd, void (*release)(Desc*), Fill&& fill)
{
    // A unique_lock, because it has to be dropped before `release` runs: release_description takes
    // the same non-recursive mutex and would deadlock.
    std::unique_lock guard(lock);
    Desc* r = nullptr;
    int err = check_fd_locked(fd);
    if (!err) {
        r = alloc_array<Desc>(1);
        err = r ? fill(r) : ENOMEM;
    }
    // Counted even when `fill` failed, because `release` below takes one off again. A null record
    // is not counted, and the drmModeFree* functions ignore null, so the count balances on that
    // path too.
    if (r)
        dev.descriptions++;
    guard.unlock();
    if (!err)
        return r;
    release(r);
    // Set after the release, so that nothing done while freeing can overwrite it.
    errno = err;
    return nullptr;
}

// The other half of describe(): a description's arrays, the record, the count.
template <typename Desc, typename... Arrays>
void release_description(Desc* ptr, Arrays*... arrays)
{
    (std::free(arrays), ...);
    // The array pointers were passed by value, read from the record before the call, so they do
    // not depend on the record.
    std::free(ptr);
    std::lock_guard guard(lock);
    dev.descriptions--;
}

// The frame of the calls that answer with a number: the device lock, the
// descriptor's check and `body`, which gives 0 or an errno value. libdrm
// reports a failure as -1 with errno (drmIoctl, drmSetClientCap) or as
// -errno with errno (drmModeAddFB2, drmModeRmFB, drmModeSet*).
enum Answer { MINUS_ONE, MINUS_ERRNO };

// The body runs with the lock held until it returns, so it must not call an entry point that takes
// the lock itself.
template <typename Body>
int request(int fd, Answer answer, Body&& body)
{
    std::lock_guard guard(lock);
    int err = check_fd_locked(fd);
    if (!err)
        err = body();
    if (!err)
        return 0;
    // errno is set for both kinds of answer; only the return value differs. EINVAL, for instance,
    // comes back as -1 or as -EINVAL.
    errno = err;
    return answer == MINUS_ONE ? -1 : -err;
}

// drmModeSetCrtc and drmModeSetPlane under the lock, the descriptor checked:
// 0 or an errno value.
int set_crtc(uint32_t crtcId, uint32_t bufferId, uint32_t x, uint32_t y, uint32_t* connectors, int count,
             drmModeModeInfoPtr mode)
{
    // Counted before any check, so refused calls are in the number too.
    dev.calls.set_crtc_calls++;
    if (injected(FAKE_KMS_FAIL_SET_CRTC) || injected(FAKE_KMS_FAIL_SETUP))
        return EIO;
    CrtcRt* crtc = find_crtc(crtcId);
    if (!crtc)
        return ENOENT;
    int ci = crtc_index(crtcId);
    // A null mode switches the CRTC off. It must come without a framebuffer and without
    // connectors, else the request contradicts itself and is refused.
    if (!mode) {
        if (bufferId != 0 || count != 0)
            return EINVAL;
        crtc_off(*crtc);
        dev.generation++;
        collect_foreign();
        return 0;
    }
    if (count <= 0 || !connectors || mode->hdisplay == 0 || mode->vdisplay == 0)
        return EINVAL;
    // This value asks to keep the framebuffer now shown. If there is none, crtc_fb leaves 0 and
    // the next test refuses the call.
    if (bufferId == 0xffffffffu)
        bufferId = crtc_fb(*crtc);
    if (bufferId == 0)
        return EINVAL;
    auto fbit = dev.fbs.find(bufferId);
    if (fbit == dev.fbs.end())
        return ENOENT;
    const Framebuffer& fb = fbit->second;
    // The visible part must lie inside the framebuffer: at 1920 wide, a 1280 mode fits with x 640
    // but not with 641. The sum is 64-bit so that a huge x cannot wrap around and pass.
    if (uint64_t(x) + mode->hdisplay > fb.width || uint64_t(y) + mode->vdisplay > fb.height)
        return ENOSPC;

    // Route every connector before changing anything.
    std::vector<std::pair<FakeKmsConnector*, FakeKmsEncoder*>> routes;
    for (int i = 0; i < count; i++) {
        FakeKmsConnector* conn = find_connector(connectors[i]);
        if (!conn)
            return ENOENT;
        // The encoder the connector already has is kept if it can drive this CRTC; otherwise the
        // first one that can is taken. possible_crtcs has a bit per CRTC index, so indices from 32
        // on are ruled out before the shift.
        FakeKmsEncoder* enc = find_encoder(conn->encoder_id);
        if (!enc || ci >= 32 || !((enc->possible_crtcs >> ci) & 1u)) {
            enc = nullptr;
            for (auto& e : dev.topo.encoders)
                if (ci < 32 && ((e.possible_crtcs >> ci) & 1u)) {
                    enc = &e;
                    break;
                }
        }
        if (!enc)
            return EINVAL;
        // Only collected here. A later connector may still fail, and returning then must leave the
        // old routing untouched.
        routes.push_back({conn, enc});
    }

    // From here on nothing fails. A connector belongs to one CRTC at a time, so it is taken out of
    // the lists of the others first.
    for (auto& [conn, enc] : routes) {
        for (auto& other : dev.crtcs) {
            if (other.id == crtcId)
                continue;
            auto& list = other.connectors;
            auto pos = std::find(list.begin(), list.end(), conn->id);
            if (pos != list.end()) {
                list.erase(pos);
                // A CRTC that has lost its last connector is switched off. With two connectors it
                // stays on when one is taken.
                if (list.empty())
                    crtc_off(other);
            }
        }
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
    // The framebuffer is recorded in one place only: in the primary plane's state if there is one,
    // otherwise in the CRTC. The other is cleared so that a stale id cannot linger there.
    if (PlaneRt* primary = primary_plane_of(ci)) {
        primary->st = FakeKmsPlaneState{crtcId,
                                        bufferId,
                                        0,
                                        0,
                                        mode->hdisplay,
                                        mode->vdisplay,
                                        x << 16,
                                        y << 16,
                                        uint32_t(mode->hdisplay) << 16,
                                        uint32_t(mode->vdisplay) << 16};
        crtc->fb_id = 0;
    } else {
        crtc->fb_id = bufferId;
    }
    // Successful changes end with the same steps here and in set_plane: the new state is in place,
    // generation moves on, and then collect_foreign runs on that state.
    dev.generation++;
    collect_foreign();
    return 0;
}

// The order of the checks decides which error a request with several mistakes gets: unknown
// objects give ENOENT before the ranges are looked at.
int set_plane(uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, uint32_t flags, int32_t crtc_x, int32_t crtc_y,
              uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
    dev.calls.set_plane_calls++;
    if (injected(FAKE_KMS_FAIL_SET_PLANE))
        return EIO;
    PlaneRt* plane = find_plane(plane_id);
    if (!plane)
        return ENOENT;
    // Switching a plane off needs only the plane; the CRTC and the rectangles are ignored.
    if (fb_id == 0) {
        plane_off(*plane);
        dev.generation++;
        collect_foreign();
        return 0;
    }
    CrtcRt* crtc = find_crtc(crtc_id);
    if (!crtc)
        return ENOENT;
    auto fbit = dev.fbs.find(fb_id);
    if (fbit == dev.fbs.end())
        return ENOENT;
    int ci = crtc_index(crtc_id);
    if (ci >= 32 || !((plane->cfg.possible_crtcs >> ci) & 1u) || flags != 0)
        return EINVAL;
    // The destination's far edge must fit a signed 32-bit number. With crtc_x at INT_MAX - 100 a
    // width of 200 gives ERANGE; the sum is made in 64 bits so that it can be compared at all.
    if (crtc_w > INT_MAX || crtc_h > INT_MAX || int64_t(crtc_x) + crtc_w > INT_MAX ||
        int64_t(crtc_y) + crtc_h > INT_MAX)
        return ERANGE;
    const Framebuffer& fb = fbit->second;
    uint64_t fw = uint64_t(fb.width) << 16;
    uint64_t fh = uint64_t(fb.height) << 16;
    // src_w is compared with fw first, so fw - src_w cannot go below zero, and no sum can
    // overflow. On a framebuffer 1280 wide, a source 640 wide fits at x 640 but not at 641.
    if (src_w > fw || src_x > fw - src_w || src_h > fh || src_y > fh - src_h)
        return ENOSPC;
    // Empty rectangles are refused here.
    if (!crtc->active || crtc_w == 0 || crtc_h == 0 || src_w == 0 || src_h == 0)
        return EINVAL;
    // The whole state is replaced at once, so a plane moves from one CRTC to another without being
    // switched off first.
    plane->st = FakeKmsPlaneState{crtc_id, fb_id, crtc_x, crtc_y, crtc_w, crtc_h, src_x, src_y, src_w, src_h};
    dev.generation++;
    collect_foreign();
    return 0;
}

}  // namespace

extern "C" {

int drmOpen(const char* name, const char*)
{
    // libdrm finds a device by its driver's name or its bus id; with neither
    // it finds none. The display code asks so, and then opens the node.
    if (!name || std::strcmp(name, FAKE_KMS_DRIVER) != 0)
        return -1;
    std::lock_guard guard(lock);
    ensure_configured();
    if (injected(FAKE_KMS_FAIL_OPEN) || dev.memfd < 0) {
        errno = ENOENT;
        return -1;
    }
    // Close-on-exec, as libdrm opens the device.
    int fd = fcntl(dev.memfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Each opening starts with both capabilities off, so drmModeGetPlaneResources lists just
    // overlay planes until the client asks for more.
    dev.fds[fd] = FdState{false, false};
    return fd;
}

int drmClose(int fd)
{
    std::lock_guard guard(lock);
    ensure_configured();
    // An unknown descriptor has nothing to clean up here but is still closed below.
    if (known_fd(fd)) {
        // The kernel releases what a closing file still holds.
        std::vector<uint32_t> owned;
        // The ids are gathered first, so that remove_fb does not run while dev.fbs is being
        // walked.
        for (auto& [id, fb] : dev.fbs)
            if (fb.owner == fd)
                owned.push_back(id);
        for (uint32_t id : owned) {
            remove_fb(id);
            dev.calls.left_at_close++;
        }
        // Buffers come after the framebuffers, because a reference from a framebuffer would keep
        // the memory from being released. Handles already destroyed are 0 and are not counted as
        // left over.
        for (size_t i = 0; i < dev.buffers.size(); i++) {
            Buffer& b = dev.buffers[i];
            if (b.owner == fd && b.handle != 0) {
                b.handle = 0;
                dev.calls.left_at_close++;
                release_buffer_memory_if_unused(i);
            }
        }
        // The record goes before the close: once closed, the same number can be given out again
        // for something else.
        dev.fds.erase(fd);
    }
    return close(fd);
}

int drmIoctl(int fd, unsigned long request_code, void* arg)
{
    return request(fd, MINUS_ONE, [fd, request_code, arg] {
        if (request_code == DRM_IOCTL_MODE_CREATE_DUMB)
            return create_dumb(fd, static_cast<drm_mode_create_dumb*>(arg));
        if (request_code == DRM_IOCTL_MODE_MAP_DUMB)
            return map_dumb(fd, static_cast<drm_mode_map_dumb*>(arg));
        if (request_code == DRM_IOCTL_MODE_DESTROY_DUMB)
            return destroy_dumb(fd, static_cast<drm_mode_destroy_dumb*>(arg));
        // Requests other than those for dumb buffers are not handled and get ENOTTY.
        return ENOTTY;
    });
}

int drmSetClientCap(int fd, uint64_t capability, uint64_t value)
{
    return request(fd, MINUS_ONE, [fd, capability, value] {
        FdState& st = dev.fds[fd];
        // Writeback connectors can be asked for only after atomic has been switched on. Other
        // capabilities within the range are accepted, but only universal planes and atomic leave a
        // trace in FdState.
        if (value > 1 || capability < DRM_CLIENT_CAP_STEREO_3D || capability > DRM_CLIENT_CAP_WRITEBACK_CONNECTORS ||
            (capability == DRM_CLIENT_CAP_WRITEBACK_CONNECTORS && !st.atomic))
            return EINVAL;
        if (capability == DRM_CLIENT_CAP_UNIVERSAL_PLANES)
            st.universal_planes = value != 0;
        // Atomic brings universal planes with it. Switching atomic off again leaves universal
        // planes on.
        if (capability == DRM_CLIENT_CAP_ATOMIC) {
            st.atomic = value != 0;
            if (value)
                st.universal_planes = true;
        }
        return 0;
    });
}

int drmUnmap(drmAddress address, drmSize size)
{
    // The unmapping must come first, since release_unmapped_memory looks for mappings still
    // present in the process map. Its file calls can change errno, so the value from munmap is
    // kept and put back.
    const int r = munmap(address, size);
    const int error = errno;
    std::lock_guard guard(lock);
    release_unmapped_memory();
    errno = error;
    return r;
}

drmModeResPtr drmModeGetResources(int fd)
{
    return describe(fd, drmModeFreeResources, [fd](drmModeRes* r) {
        if (injected(FAKE_KMS_FAIL_RESOURCES) || injected(FAKE_KMS_FAIL_SETUP))
            return EIO;
        // A failed allocation leaves a null pointer here and is noticed at the end, where all the
        // arrays are tested together.
        auto list = [](const std::vector<uint32_t>& ids, int* count, uint32_t** out) {
            *count = static_cast<int>(ids.size());
            *out = alloc_array<uint32_t>(ids.size());
            if (*out)
                std::copy(ids.begin(), ids.end(), *out);
        };
        std::vector<uint32_t> ids;
        // Only the caller's own framebuffers are listed; CRTCs, connectors and encoders are the
        // same for every descriptor.
        for (auto& [id, fb] : dev.fbs)
            if (fb.owner == fd)
                ids.push_back(id);
        list(ids, &r->count_fbs, &r->fbs);
        ids.clear();
        for (auto& c : dev.crtcs)
            ids.push_back(c.id);
        list(ids, &r->count_crtcs, &r->crtcs);
        ids.clear();
        for (auto& c : dev.topo.connectors)
            ids.push_back(c.id);
        list(ids, &r->count_connectors, &r->connectors);
        ids.clear();
        for (auto& e : dev.topo.encoders)
            ids.push_back(e.id);
        list(ids, &r->count_encoders, &r->encoders);
        r->min_width = 1;
        r->min_height = 1;
        r->max_width = MAX_FB_DIM;
        r->max_height = MAX_FB_DIM;
        return allocated(r->fbs, r->crtcs, r->connectors, r->encoders);
    });
}

void drmModeFreeResources(drmModeResPtr ptr)
{
    // describe() also comes here with null when not even the record could be had, so null must be
    // accepted.
    if (ptr)
        release_description(ptr, ptr->fbs, ptr->crtcs, ptr->connectors, ptr->encoders);
}

drmModeConnectorPtr drmModeGetConnector(int fd, uint32_t connectorId)
{
    return describe(fd, drmModeFreeConnector, [connectorId](drmModeConnector* r) {
        FakeKmsConnector* c = find_connector(connectorId);
        if (!c)
            return ENOENT;
        r->connector_id = c->id;
        r->encoder_id = c->encoder_id;
        r->connector_type = DRM_MODE_CONNECTOR_HDMIA;
        r->connector_type_id = 1;
        r->connection = c->connected ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED;
        r->subpixel = DRM_MODE_SUBPIXEL_UNKNOWN;
        r->count_modes = static_cast<int>(c->modes.size());
        r->modes = alloc_array<drmModeModeInfo>(c->modes.size());
        r->count_props = 0;
        // The counts of properties are 0, but the arrays are still allocated, so the check below
        // can treat null as a failure.
        r->props = alloc_array<uint32_t>(0);
        r->prop_values = alloc_array<uint64_t>(0);
        r->count_encoders = static_cast<int>(dev.topo.encoders.size());
        r->encoders = alloc_array<uint32_t>(dev.topo.encoders.size());
        if (int err = allocated(r->modes, r->props, r->prop_values, r->encoders))
            return err;
        // The first mode of the list is the one marked as preferred.
        for (size_t i = 0; i < c->modes.size(); i++)
            fill_mode(&r->modes[i], c->modes[i], i == 0);
        // All encoders are offered for each connector, which agrees with set_crtc: it may route a
        // connector through any encoder that reaches the CRTC.
        for (size_t i = 0; i < dev.topo.encoders.size(); i++)
            r->encoders[i] = dev.topo.encoders[i].id;
        return 0;
    });
}

void drmModeFreeConnector(drmModeConnectorPtr ptr)
{
    if (ptr)
        release_description(ptr, ptr->modes, ptr->props, ptr->prop_values, ptr->encoders);
}

drmModeEncoderPtr drmModeGetEncoder(int fd, uint32_t encoder_id)
{
    return describe(fd, drmModeFreeEncoder, [encoder_id](drmModeEncoder* r) {
        FakeKmsEncoder* e = find_encoder(encoder_id);
        if (!e)
            return ENOENT;
        r->encoder_id = e->id;
        r->encoder_type = DRM_MODE_ENCODER_TMDS;
        r->crtc_id = e->crtc_id;
        r->possible_crtcs = e->possible_crtcs;
        r->possible_clones = 0;
        return 0;
    });
}

void drmModeFreeEncoder(drmModeEncoderPtr ptr)
{
    if (ptr)
        release_description(ptr);
}

drmModeCrtcPtr drmModeGetCrtc(int fd, uint32_t crtcId)
{
    return describe(fd, drmModeFreeCrtc, [crtcId](drmModeCrtc* r) {
        CrtcRt* c = find_crtc(crtcId);
        if (!c)
            return ENOENT;
        r->crtc_id = c->id;
        // crtc_fb is asked because CrtcRt::fb_id is in use only without a primary plane; read
        // directly, it would be 0 on the other CRTCs.
        r->buffer_id = crtc_fb(*c);
        r->x = c->x;
        r->y = c->y;
        r->mode_valid = c->active ? 1 : 0;
        r->mode = c->mode;
        r->width = c->mode.hdisplay;
        r->height = c->mode.vdisplay;
        r->gamma_size = 256;
        return 0;
    });
}

void drmModeFreeCrtc(drmModeCrtcPtr ptr)
{
    if (ptr)
        release_description(ptr);
}

drmModePlaneResPtr drmModeGetPlaneResources(int fd)
{
    return describe(fd, drmModeFreePlaneResources, [fd](drmModePlaneRes* r) {
        bool universal = dev.fds[fd].universal_planes;
        std::vector<uint32_t> ids;
        // Without universal planes the primary and cursor planes are hidden from the list, though
        // drmModeGetPlane still answers for their ids.
        for (auto& p : dev.planes)
            if (universal || p.cfg.type == FAKE_KMS_PLANE_OVERLAY)
                ids.push_back(p.cfg.id);
        r->count_planes = static_cast<uint32_t>(ids.size());
        r->planes = alloc_array<uint32_t>(ids.size());
        if (int err = allocated(r->planes))
            return err;
        std::copy(ids.begin(), ids.end(), r->planes);
        return 0;
    });
}

void drmModeFreePlaneResources(drmModePlaneResPtr ptr)
{
    if (ptr)
        release_description(ptr, ptr->planes);
}

drmModePlanePtr drmModeGetPlane(int fd, uint32_t plane_id)
{
    return describe(fd, drmModeFreePlane, [plane_id](drmModePlane* r) {
        // Lookups of unknown planes are counted too.
        dev.calls.get_plane_calls++;
        PlaneRt* p = find_plane(plane_id);
        if (!p)
            return ENOENT;
        // These are the formats that bytes_per_pixel knows; the two lists must change together, or
        // a plane would offer a format that drmModeAddFB2 refuses.
        static const uint32_t formats[] = {DRM_FORMAT_XRGB8888, DRM_FORMAT_ARGB8888, DRM_FORMAT_RGB565};
        r->count_formats = 3;
        r->formats = alloc_array<uint32_t>(3);
        if (int err = allocated(r->formats))
            return err;
        std::copy(std::begin(formats), std::end(formats), r->formats);
        r->plane_id = p->cfg.id;
        r->crtc_id = p->st.crtc_id;
        r->fb_id = p->st.fb_id;
        // libdrm's fields are unsigned, so a negative position is carried over in two's
        // complement: -10 reads as 4294967286 until it is cast back.
        r->crtc_x = static_cast<uint32_t>(p->st.crtc_x);
        r->crtc_y = static_cast<uint32_t>(p->st.crtc_y);
        // From 16.16 fixed point to whole pixels; a fraction is dropped.
        r->x = p->st.src_x >> 16;
        r->y = p->st.src_y >> 16;
        r->possible_crtcs = p->cfg.possible_crtcs;
        r->gamma_size = 0;
        return 0;
    });
}

void drmModeFreePlane(drmModePlanePtr ptr)
{
    if (ptr)
        release_description(ptr, ptr->formats);
}

drmModeObjectPropertiesPtr drmModeObjectGetProperties(int fd, uint32_t object_id, uint32_t object_type)
{
    return describe(fd, drmModeFreeObjectProperties, [object_id, object_type](drmModeObjectProperties* r) {
        std::vector<std::pair<uint32_t, uint64_t>> props;
        bool found = false;
        if (object_type == DRM_MODE_OBJECT_PLANE || object_type == DRM_MODE_OBJECT_ANY) {
            for (size_t i = 0; i < dev.planes.size(); i++) {
                if (dev.planes[i].cfg.id == object_id) {
                    found = true;
                    // A plane has two properties: its type, as a number that drmModeGetProperty
                    // names, and zpos, which is its place in dev.planes.
                    props.push_back({dev.prop_type, uint64_t(dev.planes[i].cfg.type)});
                    props.push_back({dev.prop_zpos, uint64_t(i)});
                }
            }
        }
        // Connectors, encoders and CRTCs have no properties here. A known one gives an empty list,
        // while an unknown id gives ENOENT.
        if (object_type == DRM_MODE_OBJECT_CONNECTOR || object_type == DRM_MODE_OBJECT_ANY)
            found = found || find_connector(object_id);
        if (object_type == DRM_MODE_OBJECT_ENCODER || object_type == DRM_MODE_OBJECT_ANY)
            found = found || find_encoder(object_id);
        if (object_type == DRM_MODE_OBJECT_CRTC || object_type == DRM_MODE_OBJECT_ANY)
            found = found || find_crtc(object_id);
        if (!found)
            return ENOENT;
        r->count_props = static_cast<uint32_t>(props.size());
        r->props = alloc_array<uint32_t>(props.size());
        r->prop_values = alloc_array<uint64_t>(props.size());
        if (int err = allocated(r->props, r->prop_values))
            return err;
        for (size_t i = 0; i < props.size(); i++) {
            r->props[i] = props[i].first;
            r->prop_values[i] = props[i].second;
        }
        return 0;
    });
}

void drmModeFreeObjectProperties(drmModeObjectPropertiesPtr ptr)
{
    if (ptr)
        release_description(ptr, ptr->props, ptr->prop_values);
}

drmModePropertyPtr drmModeGetProperty(int fd, uint32_t propertyId)
{
    return describe(fd, drmModeFreeProperty, [propertyId](drmModePropertyRes* r) {
        if (propertyId != dev.prop_type && propertyId != dev.prop_zpos)
            return ENOENT;
        r->prop_id = propertyId;
        r->blob_ids = alloc_array<uint32_t>(0);
        if (propertyId == dev.prop_type) {
            // A name's position is its value, so the order must agree with the FakeKmsPlaneType
            // numbers that drmModeObjectGetProperties reports.
            static const char* names[] = {"Overlay", "Primary", "Cursor"};
            r->flags = DRM_MODE_PROP_ENUM | DRM_MODE_PROP_IMMUTABLE;
            std::snprintf(r->name, sizeof r->name, "type");
            r->count_values = 3;
            r->values = alloc_array<uint64_t>(3);
            r->count_enums = 3;
            r->enums = alloc_array<drm_mode_property_enum>(3);
            if (int err = allocated(r->values, r->enums, r->blob_ids))
                return err;
            for (int i = 0; i < 3; i++) {
                r->values[i] = uint64_t(i);
                r->enums[i].value = uint64_t(i);
                std::snprintf(r->enums[i].name, sizeof r->enums[i].name, "%s", names[i]);
            }
        } else {
            // For a range property the two values are the lowest and the highest allowed, here 0
            // and 255. There are no names, so enums stays empty.
            r->flags = DRM_MODE_PROP_RANGE | DRM_MODE_PROP_IMMUTABLE;
            std::snprintf(r->name, sizeof r->name, "zpos");
            r->count_values = 2;
            r->values = alloc_array<uint64_t>(2);
            r->enums = alloc_array<drm_mode_property_enum>(0);
            if (int err = allocated(r->values, r->enums, r->blob_ids))
                return err;
            r->values[0] = 0;
            r->values[1] = 255;
        }
        return 0;
    });
}

void drmModeFreeProperty(drmModePropertyPtr ptr)
{
    if (ptr)
        release_description(ptr, ptr->values, ptr->enums, ptr->blob_ids);
}

int drmModeAddFB2(int fd, uint32_t width, uint32_t height, uint32_t pixel_format, const uint32_t bo_handles[4],
                  const uint32_t pitches[4], const uint32_t offsets[4], uint32_t* buf_id, uint32_t flags)
{
    return request(fd, MINUS_ERRNO, [&] {
        if (injected(FAKE_KMS_FAIL_ADD_FB))
            return EIO;
        uint32_t cpp = bytes_per_pixel(pixel_format);
        if (flags != 0 || width == 0 || height == 0 || width > MAX_FB_DIM || height > MAX_FB_DIM || cpp == 0)
            return EINVAL;
        // The supported formats keep all their data in one buffer, so entries for further buffers
        // must be zero.
        for (int i = 1; i < 4; i++)
            if (bo_handles[i] != 0 || pitches[i] != 0 || offsets[i] != 0)
                return EINVAL;
        Buffer* b = find_handle(fd, bo_handles[0]);
        if (!b)
            return ENOENT;
        // The last row needs only its visible bytes, not the full pitch. For 1366x768 at 4 bytes
        // with pitch 5504 that is 5504 * 767 + 5464 = 4227032 bytes.
        uint64_t need = uint64_t(offsets[0]) + uint64_t(pitches[0]) * (height - 1) + uint64_t(width) * cpp;
        // width is at most 8192 at this point, so width * cpp fits in 32 bits.
        if (pitches[0] < width * cpp || need > b->size)
            return EINVAL;
        Framebuffer fb{
            dev.next_fb_id++, fd,        static_cast<size_t>(b - dev.buffers.data()), width, height, pixel_format,
            pitches[0],       offsets[0]};
        // This reference keeps the memory when the client destroys the handle while the
        // framebuffer still exists.
        b->fb_refs++;
        dev.fbs[fb.id] = fb;
        *buf_id = fb.id;
        return 0;
    });
}

int drmModeRmFB(int fd, uint32_t bufferId)
{
    return request(fd, MINUS_ERRNO, [fd, bufferId] {
        auto it = dev.fbs.find(bufferId);
        // A framebuffer of another descriptor is answered like one that does not exist.
        if (it == dev.fbs.end() || it->second.owner != fd)
            return ENOENT;
        remove_fb(bufferId);
        return 0;
    });
}

int drmModeSetCrtc(int fd, uint32_t crtcId, uint32_t bufferId, uint32_t x, uint32_t y, uint32_t* connectors, int count,
                   drmModeModeInfoPtr mode)
{
    // Capturing by reference is fine here, since request() runs the body before it returns.
    return request(fd, MINUS_ERRNO, [&] { return set_crtc(crtcId, bufferId, x, y, connectors, count, mode); });
}

int drmModeSetPlane(int fd, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, uint32_t flags, int32_t crtc_x,
                    int32_t crtc_y, uint32_t crtc_w, uint32_t crtc_h, uint32_t src_x, uint32_t src_y, uint32_t src_w,
                    uint32_t src_h)
{
    return request(fd, MINUS_ERRNO, [&] {
        return set_plane(plane_id, crtc_id, fb_id, flags, crtc_x, crtc_y, crtc_w, crtc_h, src_x, src_y, src_w, src_h);
    });
}

}  // extern "C"
