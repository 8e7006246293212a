// The pixel converters in megapixels per second at CIF (352 x 288) and D1 (704 x 576).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bmp_writer.h"
#include "pixel_convert.h"

namespace {

// A picture of varied samples, so that the clamps and every table entry take part.
std::vector<BYTE> Pattern(std::size_t bytes) {
    // A linear congruential fill, so the same bytes come back on every call. Taking state >> 16
    // uses the generator's upper bits, whose period is longer than that of its low bits.
    std::vector<BYTE> data(bytes);
    unsigned state = 12345;
    for (BYTE& b : data) {
        state = state * 1103515245u + 12345u;
        b = static_cast<BYTE>(state >> 16);
    }
    return data;
}

void SetPixels(benchmark::State& state, int width, int height) {
    const double pixels = static_cast<double>(width) * height;
    // kIsRate divides the total by the run's seconds. At D1, 1000 iterations are 405.504
    // megapixels, reported per second.
    state.counters["Mpixel/s"] = benchmark::Counter(
        pixels * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_UYVYToRGB24(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // UYVY holds 2 bytes per pixel and RGB24 holds 3.
    const std::vector<BYTE> uyvy = Pattern(static_cast<std::size_t>(w) * h * 2);
    std::vector<BYTE> rgb(static_cast<std::size_t>(w) * h * 3);
    for (auto _ : state) {
        boardkit::ConvertUYVYToRGB24(w, h, rgb.data(), uyvy.data());
        benchmark::DoNotOptimize(rgb.data());
        // ClobberMemory makes the written rgb count as observed, so the conversion cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    SetPixels(state, w, h);
}

void BM_I420ToRGB24(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    // I420 uses 12 bits per pixel: at D1, 704 * 576 * 3 / 2 = 608,256 bytes.
    const std::vector<BYTE> i420 = Pattern(static_cast<std::size_t>(w) * h * 3 / 2);
    std::vector<BYTE> rgb(static_cast<std::size_t>(w) * h * 3);
    for (auto _ : state) {
        // This converter takes rgb, width, i420, height, which is not the order ConvertUYVYToRGB24
        // uses.
        boardkit::ConvertI420ToRGB24(rgb.data(), w, i420.data(), h);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, w, h);
}

void BM_I420ToUYVY(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<BYTE> i420 = Pattern(static_cast<std::size_t>(w) * h * 3 / 2);
    std::vector<BYTE> uyvy(static_cast<std::size_t>(w) * h * 2);
    for (auto _ : state) {
        // Here the order is height, uyvy, i420, width.
        boardkit::ConvertI420ToUYVY(h, uyvy.data(), i420.data(), w);
        benchmark::DoNotOptimize(uyvy.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, w, h);
}

void BM_WeaveFields(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<BYTE> fields = Pattern(static_cast<std::size_t>(w) * h * 2);
    std::vector<BYTE> frame(fields.size());
    for (auto _ : state) {
        boardkit::WeaveFields(w, h, fields.data(), frame.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    SetPixels(state, w, h);
}

// The snapshot's file image without the disk: conversion into the bottom-up rows.
void BM_BuildBmpFile(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<BYTE> rgb = Pattern(static_cast<std::size_t>(w) * h * 3);
    for (auto _ : state) {
        // The result vector is allocated on every iteration, so allocation counts in the time.
        std::vector<BYTE> file = boardkit::BuildBmpFile(rgb.data(), w, h);
        benchmark::DoNotOptimize(file.data());
    }
    SetPixels(state, w, h);
}

// Each benchmark below runs twice, once at CIF and once at D1.
#define PICTURE_SIZES Args({352, 288})->Args({704, 576})
BENCHMARK(BM_UYVYToRGB24)->PICTURE_SIZES;
BENCHMARK(BM_I420ToRGB24)->PICTURE_SIZES;
BENCHMARK(BM_I420ToUYVY)->PICTURE_SIZES;
BENCHMARK(BM_WeaveFields)->PICTURE_SIZES;
BENCHMARK(BM_BuildBmpFile)->PICTURE_SIZES;

}  // namespace

BENCHMARK_MAIN();
