/*
 * Builds the test fixture for the engine adapter around three doubles: the library double, an
 * in-memory storage whose interface slots are free functions working on MemoryStorage::current,
 * and a fake reader device. SetUp resets all shared state, points current at the fixture's storage
 * and wires the pipeline to the adapter's engine interface; TearDown detaches and clears it again.
 * The helper methods drive the adapter's entry points in the order the platform would, for example
 * create, accept and update repeatedly, check for a duplicate, then commit.
 */
#include "tests/hostmatcher_fixture.h"

#include <algorithm>
#include <cstring>

#include "common/kq_identity.h"
#include "common/kq_ioctl.h"
#include "platform/winbio_sample.h"

namespace hmtest {

// Only Data1 varies, so distinct arguments give distinct GUID identities and equal arguments give
// byte-identical ones.
WINBIO_IDENTITY GuidIdentity(uint32_t data1) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_GUID;
  id.Value.TemplateGuid = GUID{data1, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  return id;
}

// Every byte of Data is filled whatever the size, with values that wrap modulo 256; seed 250 gives
// 250 through 255, then 0, 1, and so on.
WINBIO_IDENTITY SidIdentity(uint32_t size, uint8_t seed) {
  WINBIO_IDENTITY id{};
  id.Type = WINBIO_ID_TYPE_SID;
  id.Value.AccountSid.Size = size;
  for (size_t i = 0; i < sizeof id.Value.AccountSid.Data; ++i)
    id.Value.AccountSid.Data[i] = static_cast<UCHAR>(seed + i);
  return id;
}

// ---- storage double ----

MemoryStorage* MemoryStorage::current = nullptr;

namespace {

// Valid only between SetUp and TearDown, which set and clear current.
MemoryStorage& S() { return *MemoryStorage::current; }

HRESULT QueryByContent(PWINBIO_PIPELINE, WINBIO_BIOMETRIC_SUBTYPE subfactor, PULONG, SIZE_T) {
  MemoryStorage& s = S();
  // A scripted error returns before the result set or views change.
  if (s.queryError != S_OK) return s.queryError;
  // Each query frees any handed-out views and replaces the result set with indices into records;
  // WINBIO_SUBTYPE_ANY selects every record.
  s.EndViews();
  s.resultSet.clear();
  s.cursor = 0;
  for (size_t i = 0; i < s.records.size(); ++i) {
    if (subfactor == WINBIO_SUBTYPE_ANY || s.records[i].subfactor == subfactor) s.resultSet.push_back(i);
  }
  return s.resultSet.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT QueryBySubject(PWINBIO_PIPELINE, PWINBIO_IDENTITY identity, WINBIO_BIOMETRIC_SUBTYPE subfactor) {
  MemoryStorage& s = S();
  // A zero subfactor is rejected before the previous result set is touched.
  if (subfactor == 0) return E_INVALIDARG;
  s.EndViews();
  s.resultSet.clear();
  s.cursor = 0;
  for (size_t i = 0; i < s.records.size(); ++i) {
    BOOLEAN match = FALSE;
    // A record counts only when the comparison itself succeeds and reports a match.
    if (kq_match_identity(identity, subfactor, &s.records[i].identity, s.records[i].subfactor, &match) == S_OK &&
        match) {
      s.resultSet.push_back(i);
    }
  }
  return s.resultSet.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

// Counts the current result set, not all stored records.
HRESULT GetRecordCount(PWINBIO_PIPELINE, PSIZE_T count) {
  *count = S().resultSet.size();
  return S_OK;
}

HRESULT FirstRecord(PWINBIO_PIPELINE) {
  MemoryStorage& s = S();
  s.cursor = 0;
  return s.resultSet.empty() ? WINBIO_E_DATABASE_NO_RESULTS : S_OK;
}

HRESULT NextRecord(PWINBIO_PIPELINE) {
  MemoryStorage& s = S();
  // Stops on the last result without moving; with two results, cursor 0 advances to 1, and a
  // second call answers no more records.
  if (s.cursor + 1 >= s.resultSet.size()) return WINBIO_E_DATABASE_NO_MORE_RECORDS;
  ++s.cursor;
  return S_OK;
}

HRESULT GetCurrentRecord(PWINBIO_PIPELINE, PWINBIO_STORAGE_RECORD record) {
  MemoryStorage& s = S();
  if (s.cursor >= s.resultSet.size()) return WINBIO_E_DATABASE_NO_RESULTS;
  // -1 disables the lock. Otherwise each read counts down and the read that finds 0 is refused
  // once, leaving -1: with 1, the first read succeeds, the second is refused and the third
  // succeeds. A refused read keeps earlier views alive.
  if (s.readsUntilLocked >= 0 && s.readsUntilLocked-- == 0) return s.readRefusal;
  s.EndViews();
  const StoredRecord& r = s.records[s.resultSet[s.cursor]];
  s.viewIdentity = std::make_unique<WINBIO_IDENTITY>(r.identity);
  // One extra byte keeps the buffer non-null even for an empty template.
  s.viewTemplate = std::make_unique<uint8_t[]>(r.templ.size() + 1);
  std::copy(r.templ.begin(), r.templ.end(), s.viewTemplate.get());
  s.viewPayload = std::make_unique<uint8_t[]>(r.payload.size() + 1);
  std::copy(r.payload.begin(), r.payload.end(), s.viewPayload.get());
  *record = WINBIO_STORAGE_RECORD{};
  record->Identity = s.viewIdentity.get();
  record->SubFactor = r.subfactor;
  record->TemplateBlob = s.viewTemplate.get();
  record->TemplateBlobSize = r.templ.size();
  record->PayloadBlob = r.payload.empty() ? nullptr : s.viewPayload.get();
  record->PayloadBlobSize = r.payload.size();
  return S_OK;
}

HRESULT DeleteRecord(PWINBIO_PIPELINE, PWINBIO_IDENTITY identity, WINBIO_BIOMETRIC_SUBTYPE subfactor) {
  MemoryStorage& s = S();
  // Counted before the hook and the lookup, so refused and missing deletes still count.
  ++s.deletes;
  if (s.beforeDelete) {
    if (const HRESULT hr = s.beforeDelete(); hr != S_OK) return hr;
  }
  const size_t before = s.records.size();
  std::erase_if(s.records, [&](const StoredRecord& r) {
    // Compares every byte of the identity struct plus the subfactor, which is stricter than
    // QueryBySubject's matching.
    return std::memcmp(&r.identity, identity, sizeof r.identity) == 0 && r.subfactor == subfactor;
  });
  if (s.records.size() == before) return WINBIO_E_DATABASE_NO_SUCH_RECORD;
  // Views and the result set are dropped only when something was removed, because the stored
  // indices would otherwise point at shifted records.
  s.EndViews();
  s.resultSet.clear();
  return S_OK;
}

HRESULT AddRecord(PWINBIO_PIPELINE, PWINBIO_STORAGE_RECORD record) {
  MemoryStorage& s = S();
  ++s.adds;
  // Scripted failures are consumed first, before the duplicate check, and are counted in adds.
  if (s.failAdds > 0) {
    --s.failAdds;
    return s.addError;
  }
  for (const auto& r : s.records) {
    if (std::memcmp(&r.identity, record->Identity, sizeof r.identity) == 0 && r.subfactor == record->SubFactor) {
      return WINBIO_E_DUPLICATE_ENROLLMENT;
    }
  }
  StoredRecord r{*record->Identity,
                 record->SubFactor,
                 Bytes(record->TemplateBlob, record->TemplateBlob + record->TemplateBlobSize),
                 {}};
  if (record->PayloadBlob != nullptr) {
    r.payload.assign(record->PayloadBlob, record->PayloadBlob + record->PayloadBlobSize);
  }
  s.records.push_back(std::move(r));
  return S_OK;
}

}  // namespace

// Fills the storage interface slots with the functions above; Version 5.0.
MemoryStorage::MemoryStorage() {
  iface.Version = {5, 0};
  iface.Size = sizeof iface;
  iface.QueryByContent = &QueryByContent;
  iface.QueryBySubject = &QueryBySubject;
  iface.GetRecordCount = &GetRecordCount;
  iface.FirstRecord = &FirstRecord;
  iface.NextRecord = &NextRecord;
  iface.GetCurrentRecord = &GetCurrentRecord;
  iface.DeleteRecord = &DeleteRecord;
  iface.AddRecord = &AddRecord;
}

void MemoryStorage::EndViews() {
  viewIdentity.reset();
  viewTemplate.reset();
  viewPayload.reset();
}

// ---- fixture ----

void HostEngineTest::SetUp() {
  hostmatcher_reset_state();
  ResetFakeLibrary();
  plat::registry::reset();
  MemoryStorage::current = &storage_;
  // The sensor size is read from width_ and height_ when the request arrives, so the values set by
  // Attach are the ones returned. The sample-flag request always fails, and other requests get an
  // empty reply.
  device_.setHandler([this](const plat::FakeDevice::Request& r) {
    if (r.code == IOCTL_BIOMETRIC_SENSOR_SIZE) {
      if (failSensorSize_) return plat::FakeDevice::Reply::Error(ERROR_GEN_FAILURE);
      return plat::FakeDevice::Reply::Output({width_, height_});
    }
    if (r.code == IOCTL_BIOMETRIC_GET_SAMPLE_FLAG) return plat::FakeDevice::Reply::Error(1);
    return plat::FakeDevice::Reply{};
  });
  pipeline_.SensorHandle = device_.open();
  pipeline_.EngineHandle = INVALID_HANDLE_VALUE;
  pipeline_.StorageHandle = INVALID_HANDLE_VALUE;
  pipeline_.EngineInterface = &g_hostEngineInterface;
  pipeline_.StorageInterface = &storage_.iface;
}

void HostEngineTest::TearDown() {
  // Detaches only when an attach left an engine context behind.
  if (pipeline_.EngineContext != nullptr) Detach();
  hostmatcher_reset_state();
  plat::registry::reset();
  MemoryStorage::current = nullptr;
}

HRESULT HostEngineTest::Attach(uint8_t width, uint8_t height) {
  // Set before attaching, because the attach asks the device for the sensor size.
  width_ = width;
  height_ = height;
  return EngineAdapterAttach(&pipeline_);
}

HRESULT HostEngineTest::Detach() { return EngineAdapterDetach(&pipeline_); }

Bytes HostEngineTest::Sample(uint8_t value) const { return Sample(value, width_, height_); }

Bytes HostEngineTest::Sample(uint8_t value, uint16_t width, uint16_t height) const {
  const auto image = plat::winbio::MakeAnsi381Image(width, height);
  // Widened to size_t before multiplying, so large dimensions do not overflow int.
  const Bytes pixels(static_cast<size_t>(width) * height, value);
  return plat::winbio::BuildImageSample(image, pixels);
}

HRESULT HostEngineTest::Accept(const Bytes& sample, uint8_t purpose, WINBIO_REJECT_DETAIL* reject) {
  WINBIO_REJECT_DETAIL ignored = 0;
  // The adapter receives a non-const pointer, so it works on a copy and the caller's sample stays
  // intact.
  Bytes copy = sample;
  return EngineAdapterAcceptSampleData(&pipeline_, reinterpret_cast<PWINBIO_BIR>(copy.data()), copy.size(), purpose,
                                       reject != nullptr ? reject : &ignored);
}

HostEngineTest::IdentifyResult HostEngineTest::Identify() {
  IdentifyResult r{};
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  r.hr = EngineAdapterIdentifyFeatureSet(&pipeline_, &r.identity, &r.subfactor, &r.payload, &r.payloadSize, &hash,
                                         &hashSize, &reject);
  return r;
}

HRESULT HostEngineTest::Verify(WINBIO_IDENTITY identity, uint8_t subfactor, BOOLEAN* match, PUCHAR* payload,
                               SIZE_T* payloadSize) {
  PUCHAR p = nullptr;
  SIZE_T ps = 0;
  PUCHAR hash = nullptr;
  SIZE_T hashSize = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  return EngineAdapterVerifyFeatureSet(&pipeline_, &identity, subfactor, match, payload ? payload : &p,
                                       payloadSize ? payloadSize : &ps, &hash, &hashSize, &reject);
}

HRESULT HostEngineTest::Enroll(const WINBIO_IDENTITY& identity, uint8_t subfactor, uint8_t value, Bytes payload) {
  HRESULT hr = EngineAdapterCreateEnrollment(&pipeline_);
  if (hr != S_OK) return hr;
  const Bytes sample = Sample(value);
  // Keeps feeding the same sample while the update asks for more data; any other non-S_OK result
  // ends the enrollment without a commit.
  for (;;) {
    if ((hr = Accept(sample, WINBIO_PURPOSE_ENROLL)) != S_OK) return hr;
    WINBIO_REJECT_DETAIL reject = 0;
    hr = EngineAdapterUpdateEnrollment(&pipeline_, &reject);
    if (hr == S_OK) break;
    if (hr != WINBIO_I_MORE_DATA) return hr;
  }
  WINBIO_IDENTITY duplicateOf{};
  uint8_t duplicateSubfactor = 0;
  BOOLEAN duplicate = FALSE;
  hr = EngineAdapterCheckForDuplicate(&pipeline_, &duplicateOf, &duplicateSubfactor, &duplicate);
  if (hr != S_OK) return hr;
  if (duplicate) return WINBIO_E_DUPLICATE_ENROLLMENT;
  WINBIO_IDENTITY id = identity;
  // An empty payload is passed as a null pointer with size 0.
  return EngineAdapterCommitEnrollment(&pipeline_, &id, subfactor, payload.empty() ? nullptr : payload.data(),
                                       payload.size());
}

void HostEngineTest::AddStored(const WINBIO_IDENTITY& identity, uint8_t subfactor, Bytes templ, Bytes payload) {
  // Bypasses AddRecord, so adds, failAdds and the duplicate check are not involved.
  storage_.records.push_back({identity, subfactor, Blob(std::move(templ)), std::move(payload)});
}

Bytes HostEngineTest::Blob(Bytes slot, uint8_t type) {
  // Byte 0 holds the type, bytes 4 to 7 the slot length in host order, and the slot bytes start at
  // byte 8; the rest stays zero. On a little-endian host, slot {7, 7} gives 3 0 0 0 2 0 0 0 7 7 0
  // and so on. The slot must fit in kTemplateBlobSize minus 8.
  Bytes blob(kTemplateBlobSize, 0);
  blob[0] = type;
  const uint32_t size = static_cast<uint32_t>(slot.size());
  std::memcpy(blob.data() + 4, &size, 4);
  std::copy(slot.begin(), slot.end(), blob.begin() + 8);
  return blob;
}

std::vector<plat::FakeDevice::Request> HostEngineTest::DriverRequests(DWORD code) const {
  std::vector<plat::FakeDevice::Request> out;
  for (const auto& r : device_.requests()) {
    if (r.code == code) out.push_back(r);
  }
  return out;
}

bool HostEngineTest::LogHas(const std::string& text) const {
  for (const auto& line : log_.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hmtest
