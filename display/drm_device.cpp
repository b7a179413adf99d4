/*
 * Builds and takes down the display state held in one heap-allocated DrmDevice. drm_init opens the
 * descriptor, then drm_setup picks connector, mode, CRTC and primary plane in that order, since
 * each choice feeds the next, and sets the mode; drm_alloc_fbs comes after it because it needs the
 * draw-buffer size chosen there. Teardown of the mode is separate from freeing the draw buffers,
 * so the set-up can be redone while those buffers stay alive. The selection helpers hand out raw
 * libdrm descriptions, which drm_setup wraps in owning pointers.
 */
#include "display/drm_device.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xf86drm.h>

#include "display/drm_bo.h"
#include "display/report.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

// Set by drm_init and cleared by drop_device, so it is null again after a failed drm_init as well
// as after drm_exit.
static DrmDevice* device;

namespace {

// Must not exceed the length of DrmDevice::fbs; the count checks and the freeing loop rely on it
// to stay inside that array.
constexpr int FB_SLOTS = 1;
constexpr int DEFAULT_MODE_WIDTH = 1280;
constexpr int DEFAULT_MODE_HEIGHT = 720;

// The deleters let every early return free its libdrm description. unique_ptr does not call them
// for null, so a failed lookup can be wrapped before it is tested; release() passes ownership on
// to the caller.
struct FreeConnector {
    void operator()(drmModeConnector* p) const { drmModeFreeConnector(p); }
};
struct FreeEncoder {
    void operator()(drmModeEncoder* p) const { drmModeFreeEncoder(p); }
};
struct FreeCrtc {
    void operator()(drmModeCrtc* p) const { drmModeFreeCrtc(p); }
};
struct FreePlane {
    void operator()(drmModePlane* p) const { drmModeFreePlane(p); }
};
struct FreePlaneRes {
    void operator()(drmModePlaneRes* p) const { drmModeFreePlaneResources(p); }
};
struct FreeObjectProps {
    void operator()(drmModeObjectProperties* p) const { drmModeFreeObjectProperties(p); }
};
struct FreeProperty {
    void operator()(drmModePropertyRes* p) const { drmModeFreeProperty(p); }
};

using ConnectorPtr = std::unique_ptr<drmModeConnector, FreeConnector>;
using EncoderPtr = std::unique_ptr<drmModeEncoder, FreeEncoder>;
using CrtcPtr = std::unique_ptr<drmModeCrtc, FreeCrtc>;
using PlanePtr = std::unique_ptr<drmModePlane, FreePlane>;
using PlaneResPtr = std::unique_ptr<drmModePlaneRes, FreePlaneRes>;
using ObjectPropsPtr = std::unique_ptr<drmModeObjectProperties, FreeObjectProps>;
using PropertyPtr = std::unique_ptr<drmModePropertyRes, FreeProperty>;

// Both configuration files are read alike: at most 256 bytes, always
// NUL-terminated; a missing, unreadable or empty file gives nothing. So does
// anything but a regular file: /tmp is writable by anyone, and a FIFO there
// would hold the open (no writer) or the read (a writer that sends nothing)
// for ever, at start-up and at every set-up after a game. The open does not
// wait for a FIFO's writer; the read happens only once the descriptor is
// known to be a regular file.
bool read_cfg(const char* env_name, const char* fixed_path, std::array<char, 257>* buf)
{
    constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    // When the variable is set, only the file it names is tried: if that cannot be opened, the
    // fixed path is not a fallback.
    const char* env = std::getenv(env_name);
    buf->fill('\0');
    UniqueFd fd(env ? open(env, FLAGS) : open(sys_path(fixed_path).c_str(), FLAGS));
    struct stat st;
    // fstat looks at the descriptor already open, not at the path again, so the file checked is
    // the very file that is read.
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // One byte less than the array holds, so the last zero from fill stays behind as the
    // terminator even when all 256 bytes arrive.
    ssize_t n = read(fd.get(), buf->data(), 256);
    return n > 0 && (*buf)[0] != '\0';
}

// Parses into locals so that the outputs change only when both numbers were read: "1280x720"
// followed by a newline gives 1280 and 720, while "1280" alone converts one number and leaves the
// caller's values as they were.
bool parse_size(const char* text, int* width, int* height)
{
    int w = 0;
    int h = 0;
    if (std::sscanf(text, "%dx%d", &w, &h) != 2)
        return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace

DrmDevice* drm_device()
{
    return device;
}

int drm_read_connector_cfg()
{
    std::array<char, 257> buf;
    if (!read_cfg("DRM_CONNECTOR_CFG_PATH", PATH_DRM_CONNECTOR_CFG, &buf))
        return -1;
    // Text that does not start with a number gives 0, which is no valid DRM object id either, so
    // drm_find_connector falls through to its scan just as it does for -1.
    return std::atoi(buf.data());
}

int drm_read_mode_cfg(int* width, int* height)
{
    std::array<char, 257> buf;
    if (!read_cfg("DRM_CONNECTOR_CFG_PATH", PATH_DRM_MODE_CFG, &buf))
        return -1;
    return parse_size(buf.data(), width, height) ? 0 : -1;
}

int drm_read_env_fb_mode(int* width, int* height)
{
    const char* env = std::getenv("MINIGUI_DRM_FB_MODE");
    if (!env)
        return -1;
    return parse_size(env, width, height) ? 0 : -1;
}

// Gives a connector only if a display is attached and it lists at least one mode; in the other
// cases the description is freed here and null returned.
drmModeConnector* drm_get_connected_connector(DrmDevice* dev, uint32_t id)
{
    ConnectorPtr conn(drmModeGetConnector(dev->fd, id));
    if (!conn || conn->connection != DRM_MODE_CONNECTED || conn->count_modes <= 0)
        return nullptr;
    return conn.release();
}

drmModeConnector* drm_find_connector(DrmDevice* dev)
{
    // A file that gives nothing reads as -1, which names no connector, so the
    // pinned lookup simply fails and the scan decides.
    int pinned = drm_read_connector_cfg();
    if (drmModeConnector* conn = drm_get_connected_connector(dev, static_cast<uint32_t>(pinned)))
        return conn;
    for (int i = 0; i < dev->resources->count_connectors; i++) {
        if (drmModeConnector* conn = drm_get_connected_connector(dev, dev->resources->connectors[i]))
            return conn;
    }
    return nullptr;
}

// Returns the first mode whose width and height both match, without comparing refresh rates, or
// else the connector's first mode. The result lies inside the connector's own list, so the
// connector must outlive every use of it.
drmModeModeInfo* drm_find_mode(DrmDevice*, drmModeConnector* connector)
{
    int want_w = DEFAULT_MODE_WIDTH;
    int want_h = DEFAULT_MODE_HEIGHT;
    // The result can be ignored: on failure the outputs are untouched and the 1280x720 defaults
    // remain in force.
    drm_read_mode_cfg(&want_w, &want_h);
    if (connector->count_modes <= 0)
        return nullptr;
    for (int i = 0; i < connector->count_modes; i++) {
        drmModeModeInfo* mode = &connector->modes[i];
        if (mode->hdisplay == want_w && mode->vdisplay == want_h)
            return mode;
    }
    return &connector->modes[0];
}

// Prefers the CRTC already attached through the connector's current encoder. If the connector has
// no such encoder, or the encoder has no CRTC, the id stays 0 and the search by mask below
// decides.
drmModeCrtc* drm_find_crtc(DrmDevice* dev, drmModeConnector* connector)
{
    uint32_t crtc_id = 0;
    if (EncoderPtr enc{drmModeGetEncoder(dev->fd, connector->encoder_id)})
        crtc_id = enc->crtc_id;
    if (crtc_id != 0) {
        if (drmModeCrtc* crtc = drmModeGetCrtc(dev->fd, crtc_id))
            return crtc;
    }

    // No CRTC drives the connector yet: take the lowest one that any encoder
    // of the device can drive.
    uint32_t mask = 0;
    for (int i = 0; i < dev->resources->count_encoders; i++) {
        if (EncoderPtr enc{drmModeGetEncoder(dev->fd, dev->resources->encoders[i])})
            mask |= enc->possible_crtcs;
    }
    // Without this test ffs(0) would give 0 and the index below would become -1.
    if (mask == 0)
        return nullptr;
    // Bit n of possible_crtcs stands for entry n of resources->crtcs, not for a CRTC id. ffs
    // counts from 1, so a mask of binary 0110 gives 2 and hence index 1. The index is checked
    // against the list before it is used.
    int index = ffs(static_cast<int>(mask)) - 1;
    if (index >= dev->resources->count_crtcs)
        return nullptr;
    return drmModeGetCrtc(dev->fd, dev->resources->crtcs[index]);
}

// Property ids are handed out by the kernel at run time, so the plane's type is found by the
// property's name. A plane without a readable "type" counts as not primary.
bool drm_plane_is_primary(DrmDevice* dev, uint32_t plane_id)
{
    ObjectPropsPtr props(drmModeObjectGetProperties(dev->fd, plane_id, DRM_MODE_OBJECT_PLANE));
    if (!props)
        return false;
    bool found = false;
    uint32_t type = 0;
    for (uint32_t i = 0; i < props->count_props; i++) {
        PropertyPtr prop(drmModeGetProperty(dev->fd, props->props[i]));
        if (prop && std::strcmp(prop->name, "type") == 0) {
            type = static_cast<uint32_t>(props->prop_values[i]);
            found = true;
        }
    }
    return found && type == DRM_PLANE_TYPE_PRIMARY;
}

drmModePlane* drm_plane_matches(DrmDevice* dev, uint32_t plane_id, int crtc_index)
{
    PlanePtr plane(drmModeGetPlane(dev->fd, plane_id));
    if (!plane)
        return nullptr;
    // The shift is defined only for indexes below 32, hence the test before it. Index 1 tests bit
    // value 2, so a plane with possible_crtcs 2 fits and one with 1 does not.
    if (drm_plane_is_primary(dev, plane_id) && crtc_index < 32 && (plane->possible_crtcs & (1u << crtc_index)) != 0)
        return plane.release();
    return nullptr;
}

// Planes state the CRTCs they fit as a mask of positions, so the CRTC's id is first turned into
// its position in the resources list. The first primary plane that fits that position is returned.
drmModePlane* drm_find_plane(DrmDevice* dev, drmModeCrtc* crtc)
{
    int index = -1;
    for (int i = 0; i < dev->resources->count_crtcs; i++) {
        if (dev->resources->crtcs[i] == crtc->crtc_id) {
            index = i;
            break;
        }
    }
    if (index < 0)
        return nullptr;
    PlaneResPtr planes(drmModeGetPlaneResources(dev->fd));
    if (!planes)
        return nullptr;
    for (uint32_t i = 0; i < planes->count_planes; i++) {
        if (drmModePlane* plane = drm_plane_matches(dev, planes->planes[i], index))
            return plane;
    }
    return nullptr;
}

void drm_choose_fb_size(DrmDevice* dev)
{
    // A repeated set-up must keep the first size: the draw buffers survive drm_teardown and were
    // allocated with it, and drm_present uses it as the plane's source rectangle.
    if (dev->fb_width != 0 && dev->fb_height != 0)
        return;
    if (drm_read_env_fb_mode(&dev->fb_width, &dev->fb_height) == 0)
        return;
    // The smallest selected mode among the connected connectors; a mode that
    // is smaller in one dimension only replaces both.
    dev->fb_width = dev->mode_width;
    dev->fb_height = dev->mode_height;
    for (int i = 0; i < dev->resources->count_connectors; i++) {
        ConnectorPtr conn(drm_get_connected_connector(dev, dev->resources->connectors[i]));
        if (!conn)
            continue;
        const drmModeModeInfo* mode = drm_find_mode(dev, conn.get());
        // With a set mode of 1920x1080 and a second connected display whose selected mode is
        // 1280x720, the draw buffer becomes 1280x720 and the plane scales it up.
        if (mode && (mode->hdisplay < dev->fb_width || mode->vdisplay < dev->fb_height)) {
            dev->fb_width = mode->hdisplay;
            dev->fb_height = mode->vdisplay;
        }
    }
}

int drm_setup(DrmDevice* dev)
{
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialised
    // variable into its scope. conn also has to live until the end, as mode points into it.
    ConnectorPtr conn;
    CrtcPtr crtc;
    PlanePtr plane;
    drmModeModeInfo* mode = nullptr;
    uint32_t connector_id = 0;

    // The resources and the CRTC buffer go straight into the record, so that drm_teardown can
    // release them from whichever step fails.
    dev->resources = drmModeGetResources(dev->fd);
    if (!dev->resources) {
        display_report(stderr, "drm get resource failed\n");
        goto fail;
    }
    conn.reset(drm_find_connector(dev));
    if (!conn) {
        display_report(stderr, "drm find connector failed\n");
        goto fail;
    }
    mode = drm_find_mode(dev, conn.get());
    if (!mode) {
        display_report(stderr, "drm find mode failed\n");
        goto fail;
    }
    crtc.reset(drm_find_crtc(dev, conn.get()));
    if (!crtc) {
        display_report(stderr, "drm find crtc failed\n");
        goto fail;
    }
    plane.reset(drm_find_plane(dev, crtc.get()));
    if (!plane) {
        display_report(stderr, "drm find plane failed\n");
        goto fail;
    }
    dev->crtc_bo[0] = bo_create(dev->fd, mode->hdisplay, mode->vdisplay, 32);
    if (!dev->crtc_bo[0]) {
        display_report(stderr, "create dumb bo %d failed\n", 0);
        goto fail;
    }
    connector_id = conn->connector_id;
    if (drmModeSetCrtc(dev->fd, crtc->crtc_id, dev->crtc_bo[0]->fb_id, 0, 0, &connector_id, 1, mode) != 0) {
        display_report(stderr, "drm set mode failed\n");
        goto fail;
    }

    dev->connector_id = connector_id;
    dev->crtc_id = crtc->crtc_id;
    dev->plane_id = plane->plane_id;
    // With 0 here, drm_present does not take the framebuffer it finds on the plane for another
    // program's and skips a needless second set-up.
    dev->shown_fb_id = 0;
    dev->mode_width = mode->hdisplay;
    dev->mode_height = mode->vdisplay;
    // Has to follow the mode size assignments, which it takes as its starting size.
    drm_choose_fb_size(dev);
    return 0;

fail:
    drm_teardown(dev);
    return -1;
}

// Can be repeated, because what is released is also cleared. That matters when a set-up redone by
// drm_present fails: drm_setup has torn down already, and drm_exit comes through here again.
void drm_teardown(DrmDevice* dev)
{
    if (dev->crtc_bo[0]) {
        bo_destroy(dev->fd, dev->crtc_bo[0]);
        dev->crtc_bo[0] = nullptr;
    }
    if (dev->resources) {
        drmModeFreeResources(dev->resources);
        dev->resources = nullptr;
    }
    dev->connector_id = 0;
    dev->crtc_id = 0;
    dev->plane_id = 0;
    dev->mode_width = 0;
    dev->mode_height = 0;
}

int drm_alloc_fbs(DrmDevice* dev, unsigned int count, int bpp)
{
    // The slots hold one buffer; a larger count would write past them.
    if (count > FB_SLOTS) {
        display_report(stdout, "err: fb num = %u > %d%s\n", count, FB_SLOTS, "drm_alloc_fbs");
        return -1;
    }
    // Stored before the loop because drm_free_fbs goes by it when a buffer cannot be created;
    // bo_destroy ignores the slot left null.
    dev->fb_count = count;
    dev->fb_bpp = bpp;
    dev->fb_index = 0;
    for (unsigned int i = 0; i < count; i++) {
        dev->fbs[i] = bo_create(dev->fd, dev->fb_width, dev->fb_height, bpp);
        if (!dev->fbs[i]) {
            display_report(stdout, "create bo failed\n");
            drm_free_fbs(dev);
            return -1;
        }
        // The launcher draws into these buffers, the first frame over all of
        // it; the CRTC's buffer is never written and keeps no pages mapped.
        prefault_pages(dev->fbs[i]->map, dev->fbs[i]->size);
    }
    return 0;
}

void drm_free_fbs(DrmDevice* dev)
{
    for (unsigned int i = 0; i < dev->fb_count && i < FB_SLOTS; i++) {
        bo_destroy(dev->fd, dev->fbs[i]);
        dev->fbs[i] = nullptr;
    }
    dev->fb_count = 0;
    dev->fb_bpp = 0;
    dev->fb_index = 0;
}

// Frees the record alone; the buffers, resources and descriptor must be released first, as they
// are reachable only through it.
static void drop_device()
{
    std::free(device);
    device = nullptr;
}

int drm_init(int fb_count, int bpp)
{
    if (fb_count > FB_SLOTS) {
        display_report(stdout, "err: fb num = %d > %d%s\n", fb_count, FB_SLOTS, "drm_init");
        return -1;
    }
    // Zeroed memory is the starting state the other functions expect: null slots and resources, no
    // framebuffer shown, and a draw-buffer size of 0, which makes drm_choose_fb_size choose one.
    device = static_cast<DrmDevice*>(std::calloc(1, sizeof(DrmDevice)));
    if (!device) {
        display_report(stderr, "allocate device failed\n");
        return -1;
    }
    DrmDevice* dev = device;

    dev->fd = drmOpen(nullptr, nullptr);
    if (dev->fd < 0)
        dev->fd = open(sys_path(PATH_DRM_CARD).c_str(), O_RDWR | O_CLOEXEC);
    if (dev->fd < 0) {
        display_report(stderr, "drm open failed\n");
        drop_device();
        return -1;
    }
    // Games and scripts started through the shell must not inherit the device.
    fcntl(dev->fd, F_SETFD, FD_CLOEXEC);
    // Must come before drm_setup: without this capability the kernel lists overlay planes only,
    // and drm_find_plane would find no primary plane.
    drmSetClientCap(dev->fd, DRM_CLIENT_CAP_UNIVERSAL_PLANES, 1);

    if (drm_setup(dev) != 0) {
        display_report(stderr, "drm setup failed\n");
        goto fail;
    }
    // A negative count passes the signed check at the top but turns into a huge unsigned value
    // here, so drm_alloc_fbs refuses it.
    if (drm_alloc_fbs(dev, static_cast<unsigned int>(fb_count), bpp) != 0) {
        display_report(stdout, "alloc fb failed\n");
        // Needed on this path only: a failing drm_setup has torn itself down, whereas here it
        // succeeded and its mode buffer and resources are still held.
        drm_teardown(dev);
        goto fail;
    }
    return 0;

fail:
    drmClose(dev->fd);
    drop_device();
    return -1;
}

int drm_exit()
{
    if (!device)
        return 0;
    // Both calls issue requests on the descriptor, so it is closed after them, and the record that
    // holds it goes last.
    drm_free_fbs(device);
    drm_teardown(device);
    if (device->fd >= 0)
        drmClose(device->fd);
    drop_device();
    return 0;
}
