// Module version records: four bytes (major, minor, revision, build), one
// getter per module, the "%d.%d.%d.%d" text the utilities describe
// themselves with, the packed 32-bit form the effects report, and the
// manifests of the modules each effect is made of.
#pragma once

#include "utility/utility.hpp"

#include <cstdint>

namespace qortech {

struct VersionRecord {
    uint8_t bytes[4]; // major, minor, revision, build
};

// Byte index (0 major .. 3 build) of a module's record; 0 for any other index.
using VersionGetter = uint8_t (*)(int32_t index);

uint8_t VersionByte(const VersionRecord& record, int32_t index);

// One getter per module, named after the module (qor_common -> QorCommonVersion).
uint8_t QorCommonVersion(int32_t index);      // 4.1.0.0
uint8_t QorFftVersion(int32_t index);         // 2.0.0.0
uint8_t QorSbtrVersion(int32_t index);        // 1.0.0.0
uint8_t QorLumora3dVersion(int32_t index);    // 1.0.0.0
uint8_t QorSteadiaVersion(int32_t index);     // 1.3.0.0
uint8_t QorVivraVersion(int32_t index);       // 4.0.0.0, also qor_vivrax
uint8_t QorVstrVersion(int32_t index);        // 2.0.0.0
uint8_t QorRxhpVersion(int32_t index);        // 4.1.0.0
uint8_t QorHardLimiterVersion(int32_t index); // 3.0.2.0
uint8_t QorPhonexVersion(int32_t index);      // 3.0.1.0
uint8_t QorPeqVersion(int32_t index);         // 4.0.0.0
uint8_t QorQor3dVersion(int32_t index);       // 8.0.1.0
uint8_t QorDpraVersion(int32_t index);        // 1.2.1.0
uint8_t QorWidesrdVersion(int32_t index);     // 2.0.0.0
uint8_t QorRxdecoderVersion(int32_t index);   // 3.0.0.0

// Technology versions (records of their own, not modules).
uint8_t SubteraTechnologyVersion(int32_t index); // 1.0.5.0
inline constexpr VersionRecord kLumoraTechnologyVersion = {{1, 0, 0, 0}};

// "%d.%d.%d.%d" of bytes 0 to 3.
QorUtilString VersionText(VersionGetter getter);
QorUtilString VersionText(const VersionRecord& record);
// Byte 0 in bits 24-31 down to byte 3 in bits 0-7.
uint32_t PackVersion(VersionGetter getter);
uint32_t PackVersion(const VersionRecord& record);
// A "%d.%d.%d.%d" text packed as above: fields that do not parse are 0 and
// each field counts with its low 8 bits ("2.1" packs as 0x02010000). The text
// is read to at most 255 characters.
uint32_t PackVersionText(const char* text);
// The packed form of a utility's info id (kInfoTechnologyVersion for
// GetVersion, kInfoModuleVersion for GetModuleVersion); 0 without a utility or
// when the id is absent.
uint32_t UtilityVersion(IQorTechUtility* utility, int32_t infoId);

// A manifest: the modules an effect is made of, closed by {null, null}.
struct ManifestEntry {
    const char* name;
    VersionGetter getter;
};

extern const ManifestEntry kSubteraManifest[]; // qor_common, qor_sbtr
extern const ManifestEntry kLumoraManifest[];  // the composite effect
extern const ManifestEntry kSteadiaManifest[]; // qor_common, qor_steadia
extern const ManifestEntry kVivraXManifest[];  // the VivraX main technology
extern const ManifestEntry kRondixHeadphoneManifest[];
extern const ManifestEntry kPrimEqManifest[];       // qor_common, qor_peq
extern const ManifestEntry kDeepraManifest[];       // qor_common, qor_dpra
extern const ManifestEntry kWideSurroundManifest[]; // qor_common, qor_fft, qor_widesrd

// The eight manifests in the order they are laid out.
inline constexpr int kManifestCount = 8;
extern const ManifestEntry* const kManifests[kManifestCount];

} // namespace qortech
