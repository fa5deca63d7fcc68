// The serialised template: export and import of a full finger (96 sub-templates of 160 features)
// at 96 x 96 and 40 x 196, in bytes per second, beside memcpy of the same byte count (the floor)
// and the CRC-16 alone: as the library runs it, in its table form (slice-by-8, the reference the
// folding forms are measured against) and bit by bit (the naive reference); and the folding forms
// beside the table form on a buffer the size of the host unit's templates (330 KB).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "match/vx_sub_template.h"
#include "front/vx_template_data.h"
#include "image/vx_alloc.h"

namespace {

// A library at cols x rows whose finger 0 holds 96 sub-templates of 160 features; its export.
std::vector<uint8_t> FullFinger(int64_t cols, int64_t rows) {
  velt_SensorResourceDestroy();
  velt_SensorResourceCreate();
  velt_SetFpSensorColsRows(static_cast<uint8_t>(cols), static_cast<uint8_t>(rows));
  velt_InitFpAlg();
  ST_VeltEnrollTemplate* f = gEnrolledTemplate[0];
  for (uint32_t s = 0; s < VX_MAX_SUBTEMPLATES; ++s) {
    ST_SubTemplate* sub = &f->subtemplates[s];
    VxResetSubTemplate(sub);
    sub->N[0] = 100;
    sub->N[1] = 60;
    sub->featBufSize = 160 * sizeof(ST_Feature);
    sub->refIndex = 255;
    sub->pTemplateFeature = reinterpret_cast<ST_Feature*>(VxSafeAlloc(static_cast<int32_t>(sub->featBufSize)));
    auto* bytes = reinterpret_cast<uint8_t*>(sub->pTemplateFeature);
    for (uint32_t i = 0; i < sub->featBufSize; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + s);
    for (uint32_t i = 0; i < sub->binBufSize; ++i) sub->templateBinDiscr[i] = static_cast<uint8_t>(i + s);
  }
  f->currentSubtemplatesNum = 96;
  std::vector<uint8_t> out(VxGetTplDataSize(0));
  uint8_t type = 0;
  uint32_t size = 0;
  VxGetTplData(0, &type, &size, out.data());
  return out;
}

void BM_TemplateExport(benchmark::State& state) {
  std::vector<uint8_t> out = FullFinger(state.range(0), state.range(1));
  uint8_t type = 0;
  uint32_t size = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VxGetTplData(0, &type, &size, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
  velt_SensorResourceDestroy();
}

// Each import starts from an emptied finger, as the host engine adapter's does.
void BM_TemplateImport(benchmark::State& state) {
  const std::vector<uint8_t> data = FullFinger(state.range(0), state.range(1));
  for (auto _ : state) {
    VxClearEnrollTemplate(0);
    benchmark::DoNotOptimize(VxIniAlgTplData(0, 'y', static_cast<uint32_t>(data.size()), data.data()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  velt_SensorResourceDestroy();
}

void BM_TemplateMemcpy(benchmark::State& state) {
  const std::vector<uint8_t> data = FullFinger(state.range(0), state.range(1));
  velt_SensorResourceDestroy();
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

uint16_t Crc16Table(const uint8_t* data, int32_t len) { return VxCalCrc16In(VxCrc16Form::kTable, data, len); }
uint16_t Crc16Fold(const uint8_t* data, int32_t len) { return VxCalCrc16In(VxCrc16Form::kFold, data, len); }
uint16_t Crc16FoldWide(const uint8_t* data, int32_t len) { return VxCalCrc16In(VxCrc16Form::kFoldWide, data, len); }

template <uint16_t (*Crc)(const uint8_t*, int32_t)>
void BM_TemplateCrc(benchmark::State& state) {
  const std::vector<uint8_t> data = FullFinger(state.range(0), state.range(1));
  velt_SensorResourceDestroy();
  for (auto _ : state) benchmark::DoNotOptimize(Crc(data.data(), static_cast<int32_t>(data.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

// One form over bytes of no particular pattern, the length given.
template <uint16_t (*Crc)(const uint8_t*, int32_t)>
void BM_Crc16Buffer(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  uint32_t v = 1;
  for (uint8_t& b : data) b = static_cast<uint8_t>((v = v * 1664525u + 1013904223u) >> 24);
  if ((Crc == &Crc16Fold && !VxCrc16FormAvailable(VxCrc16Form::kFold)) ||
      (Crc == &Crc16FoldWide && !VxCrc16FormAvailable(VxCrc16Form::kFoldWide)))
    state.SkipWithError("the processor lacks this form");
  for (auto _ : state) benchmark::DoNotOptimize(Crc(data.data(), static_cast<int32_t>(data.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

#define VX_TEMPLATE_SIZES Args({96, 96})->Args({40, 196})->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_TemplateExport)->VX_TEMPLATE_SIZES;
BENCHMARK(BM_TemplateImport)->VX_TEMPLATE_SIZES;
BENCHMARK(BM_TemplateMemcpy)->VX_TEMPLATE_SIZES;
BENCHMARK(BM_TemplateCrc<VxCalCrc16>)->Name("BM_TemplateCrc16")->VX_TEMPLATE_SIZES;
BENCHMARK(BM_TemplateCrc<Crc16Table>)->Name("BM_TemplateCrc16Table")->VX_TEMPLATE_SIZES;
BENCHMARK(BM_TemplateCrc<VxCalCrc16Bitwise>)->Name("BM_TemplateCrc16Bitwise")->VX_TEMPLATE_SIZES;
BENCHMARK(BM_Crc16Buffer<Crc16FoldWide>)->Name("BM_Crc16FoldWide")->Arg(330 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc16Buffer<Crc16Fold>)->Name("BM_Crc16Fold")->Arg(330 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc16Buffer<Crc16Table>)->Name("BM_Crc16SliceBy8")->Arg(330 * 1024)->Unit(benchmark::kMicrosecond);

}  // namespace
