/*
 * Builds a dumb buffer in steps that feed one another: the create request yields handle, size and
 * pitch, the mapping uses handle and size, and the framebuffer registration uses handle and pitch.
 * The record starts zeroed and is filled in as steps succeed, so its non-zero fields tell
 * bo_destroy what there is to undo. Failures after the allocation can therefore share one release
 * path.
 */
#include "display/drm_bo.h"

#include <cstdio>
#include <cstdlib>
#include <drm_fourcc.h>
#include <sys/mman.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include "display/report.h"

DrmBo* bo_create(int fd, int width, int height, int bpp)
{
    drm_mode_create_dumb create{};
    create.height = static_cast<uint32_t>(height);
    create.width = static_cast<uint32_t>(width);
    create.bpp = static_cast<uint32_t>(bpp);

    uint32_t format = bpp == 32 ? DRM_FORMAT_XRGB8888 : DRM_FORMAT_RGB565;

    auto* bo = static_cast<DrmBo*>(std::calloc(1, sizeof(DrmBo)));
    if (!bo) {
        display_report(stderr, "allocate bo failed\n");
        return nullptr;
    }

    if (drmIoctl(fd, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) {
        display_report(stderr, "create dumb failed\n");
        bo_destroy(fd, bo);
        return nullptr;
    }
    bo->handle = create.handle;
    bo->size = static_cast<uint32_t>(create.size);
    // Rows may be padded by the driver: 1366 pixels at 32 bpp take 5464 bytes, which an alignment
    // of 64 turns into 5504.
    bo->pitch = create.pitch;

    if (bo_map(fd, bo) != 0) {
        display_report(stderr, "map bo failed\n");
        bo_destroy(fd, bo);
        return nullptr;
    }

    // Both formats keep all colours in one plane, so the other three entries stay zero.
    const uint32_t handles[4] = {bo->handle, 0, 0, 0};
    const uint32_t pitches[4] = {bo->pitch, 0, 0, 0};
    const uint32_t offsets[4] = {0, 0, 0, 0};
    if (drmModeAddFB2(fd, create.width, create.height, format, handles, pitches, offsets, &bo->fb_id, 0) != 0) {
        display_report(stderr, "add fb failed\n");
        bo_destroy(fd, bo);
        return nullptr;
    }
    return bo;
}

int bo_map(int fd, DrmBo* bo)
{
    drm_mode_map_dumb req{};
    req.handle = bo->handle;
    int ret = drmIoctl(fd, DRM_IOCTL_MODE_MAP_DUMB, &req);
    if (ret != 0)
        return ret;

    // The kernel's fake offsets lie above 2 GiB on 32-bit systems, beyond a
    // 32-bit off_t; mmap64 takes them whole on every build.
    void* map = mmap64(nullptr, bo->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off64_t>(req.offset));
    // MAP_FAILED is not null, so it has to be turned into the null that bo_unmap tests for.
    if (map == MAP_FAILED) {
        bo->map = nullptr;
        return -1;
    }
    bo->map = map;
    return 0;
}

void bo_unmap(int, DrmBo* bo)
{
    if (!bo->map)
        return;
    drmUnmap(bo->map, bo->size);
    bo->map = nullptr;
}

void bo_destroy(int fd, DrmBo* bo)
{
    if (!bo)
        return;
    if (bo->fb_id)
        drmModeRmFB(fd, bo->fb_id);
    bo_unmap(fd, bo);
    if (bo->handle) {
        drm_mode_destroy_dumb req{};
        req.handle = bo->handle;
        drmIoctl(fd, DRM_IOCTL_MODE_DESTROY_DUMB, &req);
    }
    std::free(bo);
}
