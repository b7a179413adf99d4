// The choice of blend row and split row, and the row loops behind
// blend_rows, copy_rows and the blits. The rows themselves live in one file per instruction set
// (graphics/blend_isa.h).
#include "graphics/blend.h"

#include <atomic>
#include <cstring>

#include "graphics/blend_isa.h"

#if defined(__arm__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace {

// Every row this processor runs, the scalar reference first and the fastest
// last; asked of the processor once.
const std::vector<BlendRowImpl>& runnable_rows()
{
    static const std::vector<BlendRowImpl> rows = [] {
        std::vector<BlendRowImpl> r{{"scalar", blend_row_scalar}};
#if defined(__x86_64__)
        r.push_back({"sse2", blend_row_sse2});
        if (__builtin_cpu_supports("avx2"))
            r.push_back({"avx2", blend_row_avx2});
#elif defined(__arm__)
        // The armhf baseline promises VFP but not NEON.
        if (getauxval(AT_HWCAP) & HWCAP_NEON)
            r.push_back({"neon", blend_row_neon});
#endif
        return r;
    }();
    return rows;
}

// The row behind the loops; null until first use, when the fastest row is
// taken unless blend_row_use chose one before.
std::atomic<BlendRowFn> chosen_row{nullptr};

BlendRowFn current_row()
{
    BlendRowFn fn = chosen_row.load(std::memory_order_relaxed);
    if (!fn) {
        fn = runnable_rows().back().fn;
        BlendRowFn expected = nullptr;
        if (!chosen_row.compare_exchange_strong(expected, fn, std::memory_order_relaxed))
            fn = expected;
    }
    return fn;
}

// The same for the split rows: AVX2 brings the byte shuffle that SSE2 lacks.
const std::vector<SplitRowImpl>& runnable_splits()
{
    static const std::vector<SplitRowImpl> rows = [] {
        std::vector<SplitRowImpl> r{{"scalar", split_row_scalar}};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            r.push_back({"avx2", split_row_avx2});
#elif defined(__arm__)
        if (getauxval(AT_HWCAP) & HWCAP_NEON)
            r.push_back({"neon", split_row_neon});
#endif
        return r;
    }();
    return rows;
}

// The text rows: SSE2 has no row of its own, the AVX2 row's tail being
// overlapped rather than handed down.
const std::vector<TextRowImpl>& runnable_text_rows()
{
    static const std::vector<TextRowImpl> rows = [] {
        std::vector<TextRowImpl> r{{"scalar", text_row_scalar}};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2"))
            r.push_back({"avx2", text_row_avx2});
#elif defined(__arm__)
        if (getauxval(AT_HWCAP) & HWCAP_NEON)
            r.push_back({"neon", text_row_neon});
#endif
        return r;
    }();
    return rows;
}

std::atomic<TextRowFn> chosen_text_row{nullptr};

}  // namespace

std::vector<TextRowImpl> text_row_impls()
{
    return runnable_text_rows();
}

TextRowFn text_row_fn()
{
    TextRowFn fn = chosen_text_row.load(std::memory_order_relaxed);
    if (!fn) {
        fn = runnable_text_rows().back().fn;
        TextRowFn expected = nullptr;
        if (!chosen_text_row.compare_exchange_strong(expected, fn, std::memory_order_relaxed))
            fn = expected;
    }
    return fn;
}

bool text_row_use(const char* name)
{
    for (const TextRowImpl& impl : runnable_text_rows())
        if (std::strcmp(impl.name, name) == 0) {
            chosen_text_row.store(impl.fn, std::memory_order_relaxed);
            return true;
        }
    return false;
}

const char* text_row_name()
{
    const TextRowFn fn = text_row_fn();
    for (const TextRowImpl& impl : runnable_text_rows())
        if (impl.fn == fn)
            return impl.name;
    return "?";
}

std::vector<SplitRowImpl> split_row_impls()
{
    return runnable_splits();
}

void split_row(const uint8_t* rgba, uint8_t* rgb, uint8_t* alpha, int32_t n)
{
    static const SplitRowFn fn = runnable_splits().back().fn;
    fn(rgba, rgb, alpha, n);
}

std::vector<BlendRowImpl> blend_row_impls()
{
    return runnable_rows();
}

bool blend_row_use(const char* name)
{
    for (const BlendRowImpl& impl : runnable_rows())
        if (std::strcmp(impl.name, name) == 0) {
            chosen_row.store(impl.fn, std::memory_order_relaxed);
            return true;
        }
    return false;
}

const char* blend_row_name()
{
    const BlendRowFn fn = current_row();
    for (const BlendRowImpl& impl : runnable_rows())
        if (impl.fn == fn)
            return impl.name;
    return "?";
}

void blend_rect(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* rgb, const uint8_t* alpha, ptrdiff_t src_step,
                int32_t width, int32_t rows)
{
    if (!alpha) {
        for (int32_t y = 0; y < rows; ++y, dst += dst_step, rgb += src_step * 3)
            copy_rgb_row(dst, rgb, width);
        return;
    }
    const BlendRowFn fn = current_row();
    for (int32_t y = 0; y < rows; ++y, dst += dst_step, rgb += src_step * 3, alpha += src_step)
        fn(dst, rgb, alpha, width);
}

void copy_rect(uint32_t* dst, ptrdiff_t dst_step, const uint8_t* words, ptrdiff_t src_step, int32_t width, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y, dst += dst_step, words += src_step * 4)
        std::memcpy(dst, words, size_t(width) * 4);
}

void blend_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width, int32_t dst_step,
                int32_t dst_x_offset, const uint8_t* alpha)
{
    blend_rect(dst_row + dst_x_offset / 4, dst_step, src, alpha, width, width, rows);
}

void copy_rows(uint32_t* dst_row, const uint8_t* src, int32_t rows, int32_t width, int32_t dst_step,
               int32_t dst_x_offset)
{
    copy_rect(dst_row + dst_x_offset / 4, dst_step, src, width, width, rows);
}
