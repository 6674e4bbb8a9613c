/*
 * Keeps one constant four-byte record per module and serves it as single bytes, dotted text or a
 * packed 32-bit word. The getters go through one bounds-checked read, and the text and packing
 * functions accept either a record or a getter, the getter form first rebuilding a record from
 * four calls. In the other direction, a version string held by a utility is fetched, copied and
 * scanned back into the same packed layout. The manifests at the end pair module names with these
 * getters, so a record edited here changes what they report too.
 */
#include "utility/versions.hpp"

#include <cstdio>
#include <cstring>

namespace qortech {

namespace {
constexpr VersionRecord kCommon = {{4, 1, 0, 0}};
constexpr VersionRecord kFft = {{2, 0, 0, 0}};
constexpr VersionRecord kSbtr = {{1, 0, 0, 0}};
constexpr VersionRecord kLumora3d = {{1, 0, 0, 0}};
constexpr VersionRecord kSteadia = {{1, 3, 0, 0}};
constexpr VersionRecord kVivra = {{4, 0, 0, 0}};
constexpr VersionRecord kVstr = {{2, 0, 0, 0}};
constexpr VersionRecord kRxhp = {{4, 1, 0, 0}};
constexpr VersionRecord kHardLimiter = {{3, 0, 2, 0}};
constexpr VersionRecord kPhonex = {{3, 0, 1, 0}};
constexpr VersionRecord kPeq = {{4, 0, 0, 0}};
constexpr VersionRecord kQor3d = {{8, 0, 1, 0}};
constexpr VersionRecord kDpra = {{1, 2, 1, 0}};
constexpr VersionRecord kWidesrd = {{2, 0, 0, 0}};
constexpr VersionRecord kRxdecoder = {{3, 0, 0, 0}};
constexpr VersionRecord kSubteraTechnology = {{1, 0, 5, 0}};

// Compares characters directly, so the result does not depend on the locale and a negative char is
// harmless, whereas isspace would need a cast to unsigned char.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

uint8_t VersionByte(const VersionRecord& record, int32_t index)
{
    return index >= 0 && index < 4 ? record.bytes[index] : 0;
}

uint8_t QorCommonVersion(int32_t index) { return VersionByte(kCommon, index); }
uint8_t QorFftVersion(int32_t index) { return VersionByte(kFft, index); }
uint8_t QorSbtrVersion(int32_t index) { return VersionByte(kSbtr, index); }
uint8_t QorLumora3dVersion(int32_t index) { return VersionByte(kLumora3d, index); }
uint8_t QorSteadiaVersion(int32_t index) { return VersionByte(kSteadia, index); }
uint8_t QorVivraVersion(int32_t index) { return VersionByte(kVivra, index); }
uint8_t QorVstrVersion(int32_t index) { return VersionByte(kVstr, index); }
uint8_t QorRxhpVersion(int32_t index) { return VersionByte(kRxhp, index); }
uint8_t QorHardLimiterVersion(int32_t index) { return VersionByte(kHardLimiter, index); }
uint8_t QorPhonexVersion(int32_t index) { return VersionByte(kPhonex, index); }
uint8_t QorPeqVersion(int32_t index) { return VersionByte(kPeq, index); }
uint8_t QorQor3dVersion(int32_t index) { return VersionByte(kQor3d, index); }
uint8_t QorDpraVersion(int32_t index) { return VersionByte(kDpra, index); }
uint8_t QorWidesrdVersion(int32_t index) { return VersionByte(kWidesrd, index); }
uint8_t QorRxdecoderVersion(int32_t index) { return VersionByte(kRxdecoder, index); }
uint8_t SubteraTechnologyVersion(int32_t index) { return VersionByte(kSubteraTechnology, index); }

QorUtilString VersionText(const VersionRecord& record)
{
    char text[256];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", record.bytes[0], record.bytes[1], record.bytes[2], record.bytes[3]);
    return QorUtilString(text);
}

QorUtilString VersionText(VersionGetter getter)
{
    // Braced initializers run left to right, so the getter is asked for bytes 0 to 3 in order.
    return VersionText(VersionRecord{{getter(0), getter(1), getter(2), getter(3)}});
}

uint32_t PackVersion(const VersionRecord& record)
{
    return static_cast<uint32_t>(record.bytes[0]) << 24 | static_cast<uint32_t>(record.bytes[1]) << 16 |
           static_cast<uint32_t>(record.bytes[2]) << 8 | record.bytes[3];
}

uint32_t PackVersion(VersionGetter getter)
{
    return PackVersion(VersionRecord{{getter(0), getter(1), getter(2), getter(3)}});
}

uint32_t PackVersionText(const char* text)
{
    // The "%d.%d.%d.%d" scan: each field skips leading white space, takes an
    // optional sign and at least one digit; a field or a dot that does not
    // match ends the scan. Fields wrap modulo 2^32, so only their low 8 bits
    // (the ones packed) matter, and no value overflows.
    uint32_t fields[4] = {};
    // Null counts as an empty text and packs as 0. Every read below checks pos against this
    // length, so the scan does not rely on a NUL within the first 255 characters.
    const size_t length = text ? strnlen(text, kQorTextMax) : 0;
    size_t pos = 0;
    for (int f = 0; f < 4; ++f) {
        // The dot must follow the previous digits directly, as white space is skipped only after
        // it: "2 .1" stops after the 2 and packs as 0x02000000.
        if (f > 0) {
            if (pos >= length || text[pos] != '.')
                break;
            ++pos;
        }
        while (pos < length && IsSpace(text[pos]))
            ++pos;
        bool negative = false;
        if (pos < length && (text[pos] == '+' || text[pos] == '-'))
            negative = text[pos++] == '-';
        // Leaves this field and all later ones at 0, even when a sign was already consumed.
        if (pos >= length || !IsDigit(text[pos]))
            break;
        uint32_t value = 0;
        while (pos < length && IsDigit(text[pos]))
            value = value * 10u + static_cast<uint32_t>(text[pos++] - '0');
        // Unsigned negation wraps: "-1" becomes 0xFFFFFFFF, which packs as 0xFF.
        fields[f] = negative ? 0u - value : value;
    }
    // Without the masks a large field would spill into its neighbour: in "1.512" the 512 shifted
    // by 16 would turn major 1 into 3, while masked it gives 0.
    return (fields[0] & 0xFFu) << 24 | (fields[1] & 0xFFu) << 16 | (fields[2] & 0xFFu) << 8 | (fields[3] & 0xFFu);
}

uint32_t UtilityVersion(IQorTechUtility* utility, int32_t infoId)
{
    if (!utility)
        return 0;
    PropertyValue v;
    // GetInfo returns true for a missing id, the reverse of GetSampleRate, so v is read only after
    // a false result.
    if (utility->GetInfo(infoId, &v))
        return 0; // absent
    const std::string_view text = v.Text();
    // Text() yields at most 255 characters as a view without a promised terminator, so the copy
    // has one byte more for the NUL that PackVersionText's pointer argument calls for.
    char copy[kQorTextMax + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return PackVersionText(copy);
}

// The extern declarations in the header give these const arrays external linkage; without them
// they would be local to this source. Their lengths differ and are not published, so a reader has
// to stop at the null entry.
const ManifestEntry kSubteraManifest[] = {
    {"qor_common", QorCommonVersion},
    {"qor_sbtr", QorSbtrVersion},
    {nullptr, nullptr},
};
const ManifestEntry kLumoraManifest[] = {
    {"qor_common", QorCommonVersion},     {"qor_steadia", QorSteadiaVersion},
    {"qor_vstr", QorVstrVersion},         {"qor_peq", QorPeqVersion},
    {"qor_vivra", QorVivraVersion},       {"qor_hardlimiter", QorHardLimiterVersion},
    {"qor_lumora3d", QorLumora3dVersion}, {nullptr, nullptr},
};
const ManifestEntry kSteadiaManifest[] = {
    {"qor_common", QorCommonVersion},
    {"qor_steadia", QorSteadiaVersion},
    {nullptr, nullptr},
};
// qor_vivrax has no record of its own: it shares QorVivraVersion with qor_vivra in
// kLumoraManifest, so changing kVivra moves both.
const ManifestEntry kVivraXManifest[] = {
    {"qor_common", QorCommonVersion}, {"qor_widesrd", QorWidesrdVersion}, {"qor_qor3d", QorQor3dVersion},
    {"qor_dpra", QorDpraVersion},     {"qor_vivrax", QorVivraVersion},    {nullptr, nullptr},
};
const ManifestEntry kRondixHeadphoneManifest[] = {
    {"qor_common", QorCommonVersion}, {"qor_rxdecoder", QorRxdecoderVersion}, {"qor_phonex", QorPhonexVersion},
    {"qor_dpra", QorDpraVersion},     {"qor_rxhp", QorRxhpVersion},           {nullptr, nullptr},
};
const ManifestEntry kPrimEqManifest[] = {
    {"qor_common", QorCommonVersion},
    {"qor_peq", QorPeqVersion},
    {nullptr, nullptr},
};
const ManifestEntry kDeepraManifest[] = {
    {"qor_common", QorCommonVersion},
    {"qor_dpra", QorDpraVersion},
    {nullptr, nullptr},
};
const ManifestEntry kWideSurroundManifest[] = {
    {"qor_common", QorCommonVersion},
    {"qor_fft", QorFftVersion},
    {"qor_widesrd", QorWidesrdVersion},
    {nullptr, nullptr},
};

// The order is that of the header's declarations. When adding a manifest, raise kManifestCount
// with it: a surplus entry does not compile, but a missing one silently becomes a null pointer.
const ManifestEntry* const kManifests[kManifestCount] = {
    kSubteraManifest,         kLumoraManifest, kSteadiaManifest, kVivraXManifest,
    kRondixHeadphoneManifest, kPrimEqManifest, kDeepraManifest,  kWideSurroundManifest,
};

} // namespace qortech
