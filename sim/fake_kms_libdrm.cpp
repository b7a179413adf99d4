// fake_kms: the libdrm entry points that the display code calls, linked in
// place of libdrm. Each takes the device's lock and answers as the kernel's
// mode-setting interface would (sim/fake_kms.h).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <drm_fourcc.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "sim/fake_kms_device.h"

using namespace fake_kms;

namespace {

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
    m->clock = static_cast<uint32_t>(uint64_t(m->htotal) * m->vtotal * vm.vrefresh / 1000);
    m->type = DRM_MODE_TYPE_DRIVER | (preferred ? DRM_MODE_TYPE_PREFERRED : 0);
    std::snprintf(m->name, sizeof m->name, "%ux%u", h, v);
}

template <typename T>
T* alloc_array(size_t n)
{
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

extern "C" {

int drmOpen(const char*, const char*)
{
    std::lock_guard guard(lock);
    ensure_configured();
    if (injected(FAKE_KMS_FAIL_OPEN) || dev.memfd < 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = dup(dev.memfd);
    if (fd < 0)
        return -1;
    dev.fds[fd] = FdState{false, false};
    return fd;
}

int drmClose(int fd)
{
    std::lock_guard guard(lock);
    ensure_configured();
    if (known_fd(fd)) {
        // The kernel releases what a closing file still holds.
        std::vector<uint32_t> owned;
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
                dev.calls.left_at_close++;
                release_buffer_memory_if_unused(i);
            }
        }
        dev.fds.erase(fd);
    }
    return close(fd);
}

int drmIoctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard guard(lock);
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
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return -1;
    }
    FdState& st = dev.fds[fd];
    if (value > 1 || capability < DRM_CLIENT_CAP_STEREO_3D ||
        capability > DRM_CLIENT_CAP_WRITEBACK_CONNECTORS ||
        (capability == DRM_CLIENT_CAP_WRITEBACK_CONNECTORS && !st.atomic)) {
        errno = EINVAL;
        return -1;
    }
    if (capability == DRM_CLIENT_CAP_UNIVERSAL_PLANES)
        st.universal_planes = value != 0;
    if (capability == DRM_CLIENT_CAP_ATOMIC) {
        st.atomic = value != 0;
        if (value)
            st.universal_planes = true;
    }
    return 0;
}

int drmUnmap(drmAddress address, drmSize size)
{
    return munmap(address, size);
}

drmModeResPtr drmModeGetResources(int fd)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    if (injected(FAKE_KMS_FAIL_RESOURCES) || injected(FAKE_KMS_FAIL_SETUP)) {
        errno = EIO;
        return nullptr;
    }
    auto* r = alloc_array<drmModeRes>(1);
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModeConnectorPtr drmModeGetConnector(int fd, uint32_t connectorId)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    FakeKmsConnector* c = find_connector(connectorId);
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModeEncoderPtr drmModeGetEncoder(int fd, uint32_t encoder_id)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    FakeKmsEncoder* e = find_encoder(encoder_id);
    if (!e) {
        errno = ENOENT;
        return nullptr;
    }
    auto* r = alloc_array<drmModeEncoder>(1);
    r->encoder_id = e->id;
    r->encoder_type = DRM_MODE_ENCODER_TMDS;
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModeCrtcPtr drmModeGetCrtc(int fd, uint32_t crtcId)
{
    std::lock_guard guard(lock);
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModePlaneResPtr drmModeGetPlaneResources(int fd)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    bool universal = dev.fds[fd].universal_planes;
    std::vector<uint32_t> ids;
    for (auto& p : dev.planes)
        if (universal || p.cfg.type == FAKE_KMS_PLANE_OVERLAY)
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModePlanePtr drmModeGetPlane(int fd, uint32_t plane_id)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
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
    r->crtc_x = static_cast<uint32_t>(p->st.crtc_x);
    r->crtc_y = static_cast<uint32_t>(p->st.crtc_y);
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModeObjectPropertiesPtr drmModeObjectGetProperties(int fd, uint32_t object_id,
                                                      uint32_t object_type)
{
    std::lock_guard guard(lock);
    if (int err = check_fd_locked(fd)) {
        errno = err;
        return nullptr;
    }
    std::vector<std::pair<uint32_t, uint64_t>> props;
    bool found = false;
    if (object_type == DRM_MODE_OBJECT_PLANE || object_type == DRM_MODE_OBJECT_ANY) {
        for (size_t i = 0; i < dev.planes.size(); i++) {
            if (dev.planes[i].cfg.id == object_id) {
                found = true;
                props.push_back({dev.prop_type, uint64_t(dev.planes[i].cfg.type)});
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

drmModePropertyPtr drmModeGetProperty(int fd, uint32_t propertyId)
{
    std::lock_guard guard(lock);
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
    std::lock_guard guard(lock);
    dev.descriptions--;
}

int drmModeAddFB2(int fd, uint32_t width, uint32_t height, uint32_t pixel_format,
                  const uint32_t bo_handles[4], const uint32_t pitches[4],
                  const uint32_t offsets[4], uint32_t* buf_id, uint32_t flags)
{
    std::lock_guard guard(lock);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    if (injected(FAKE_KMS_FAIL_ADD_FB))
        return fail(EIO);
    uint32_t cpp = bytes_per_pixel(pixel_format);
    if (flags != 0 || width == 0 || height == 0 || width > MAX_FB_DIM || height > MAX_FB_DIM ||
        cpp == 0)
        return fail(EINVAL);
    for (int i = 1; i < 4; i++)
        if (bo_handles[i] != 0 || pitches[i] != 0 || offsets[i] != 0)
            return fail(EINVAL);
    Buffer* b = find_handle(fd, bo_handles[0]);
    if (!b)
        return fail(ENOENT);
    uint64_t need = uint64_t(offsets[0]) + uint64_t(pitches[0]) * (height - 1) + uint64_t(width) * cpp;
    if (pitches[0] < width * cpp || need > b->size)
        return fail(EINVAL);
    Framebuffer fb{dev.next_fb_id++, fd, static_cast<size_t>(b - dev.buffers.data()),
                   width,          height, pixel_format, pitches[0], offsets[0]};
    b->fb_refs++;
    dev.fbs[fb.id] = fb;
    *buf_id = fb.id;
    return 0;
}

int drmModeRmFB(int fd, uint32_t bufferId)
{
    std::lock_guard guard(lock);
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

int drmModeSetCrtc(int fd, uint32_t crtcId, uint32_t bufferId, uint32_t x, uint32_t y,
                   uint32_t* connectors, int count, drmModeModeInfoPtr mode)
{
    std::lock_guard guard(lock);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    dev.calls.set_crtc_calls++;
    if (injected(FAKE_KMS_FAIL_SET_CRTC) || injected(FAKE_KMS_FAIL_SETUP))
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
    if (bufferId == 0xffffffffu)
        bufferId = crtc_fb(*crtc);
    if (bufferId == 0)
        return fail(EINVAL);
    auto fbit = dev.fbs.find(bufferId);
    if (fbit == dev.fbs.end())
        return fail(ENOENT);
    const Framebuffer& fb = fbit->second;
    if (uint64_t(x) + mode->hdisplay > fb.width || uint64_t(y) + mode->vdisplay > fb.height)
        return fail(ENOSPC);

    // Route every connector before changing anything.
    std::vector<std::pair<FakeKmsConnector*, FakeKmsEncoder*>> routes;
    for (int i = 0; i < count; i++) {
        FakeKmsConnector* conn = find_connector(connectors[i]);
        if (!conn)
            return fail(ENOENT);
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
            return fail(EINVAL);
        routes.push_back({conn, enc});
    }

    for (auto& [conn, enc] : routes) {
        for (auto& other : dev.crtcs) {
            if (other.id == crtcId)
                continue;
            auto& list = other.connectors;
            auto pos = std::find(list.begin(), list.end(), conn->id);
            if (pos != list.end()) {
                list.erase(pos);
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
    if (PlaneRt* primary = primary_plane_of(ci)) {
        primary->st = FakeKmsPlaneState{crtcId, bufferId, 0, 0, mode->hdisplay, mode->vdisplay,
                                     x << 16, y << 16, uint32_t(mode->hdisplay) << 16,
                                     uint32_t(mode->vdisplay) << 16};
        crtc->fb_id = 0;
    } else {
        crtc->fb_id = bufferId;
    }
    dev.generation++;
    collect_foreign();
    return 0;
}

int drmModeSetPlane(int fd, uint32_t plane_id, uint32_t crtc_id, uint32_t fb_id, uint32_t flags,
                    int32_t crtc_x, int32_t crtc_y, uint32_t crtc_w, uint32_t crtc_h,
                    uint32_t src_x, uint32_t src_y, uint32_t src_w, uint32_t src_h)
{
    std::lock_guard guard(lock);
    auto fail = [](int err) {
        errno = err;
        return -err;
    };
    if (int err = check_fd_locked(fd))
        return fail(err);
    dev.calls.set_plane_calls++;
    if (injected(FAKE_KMS_FAIL_SET_PLANE))
        return fail(EIO);
    PlaneRt* plane = find_plane(plane_id);
    if (!plane)
        return fail(ENOENT);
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
    if (crtc_w > INT_MAX || crtc_h > INT_MAX || int64_t(crtc_x) + crtc_w > INT_MAX ||
        int64_t(crtc_y) + crtc_h > INT_MAX)
        return fail(ERANGE);
    const Framebuffer& fb = fbit->second;
    uint64_t fw = uint64_t(fb.width) << 16;
    uint64_t fh = uint64_t(fb.height) << 16;
    if (src_w > fw || src_x > fw - src_w || src_h > fh || src_y > fh - src_h)
        return fail(ENOSPC);
    if (!crtc->active || crtc_w == 0 || crtc_h == 0 || src_w == 0 || src_h == 0)
        return fail(EINVAL);
    plane->st = FakeKmsPlaneState{crtc_id, fb_id, crtc_x, crtc_y, crtc_w, crtc_h,
                               src_x,   src_y, src_w,  src_h};
    dev.generation++;
    collect_foreign();
    return 0;
}

}  // extern "C"
