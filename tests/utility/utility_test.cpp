// The tuning utility: property values, the control table, designer dispatch
// across attached designers, the info store and the owned memory blocks.
#include "dsp/fft.hpp"
#include "utility/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace qortest {
namespace {

// Strings keep at most 255 bytes plus a NUL, and a null source reads as empty text.
TEST(PropertyValue, DefaultIsIntZeroAndStringsAreCutAt255)
{
    const PropertyValue zero;
    EXPECT_EQ(zero.type, kPropertyInt);
    EXPECT_EQ(zero.AsInt(), 0);

    const std::string longText(300, 'x');
    const PropertyValue v = PropertyValue::String(longText.c_str());
    EXPECT_EQ(v.type, kPropertyString);
    EXPECT_EQ(v.Text(), std::string(255, 'x'));
    // Index 255 is the byte right after the 255 kept characters, where the terminator has to be.
    EXPECT_EQ(v.payload[255], '\0');
    EXPECT_EQ(PropertyValue::String(nullptr).Text(), "");

    // A payload without any NUL still reads as at most 255 bytes.
    PropertyValue raw;
    raw.type = kPropertyString;
    // Overwrites the whole payload so that Text() finds no NUL to stop at and has to apply its own
    // limit.
    std::memset(raw.payload, 'y', sizeof raw.payload);
    EXPECT_EQ(raw.Text().size(), 255u);

    // Ints and floats are the first four payload bytes.
    EXPECT_EQ(PropertyValue::Int(-35).AsInt(), -35);
    EXPECT_EQ(PropertyValue::Float(-3.5f).AsFloat(), -3.5f);
    // 1.0f is 0x3F800000 in IEEE 754, so Bits() must hand back the raw pattern and not a converted
    // number.
    EXPECT_EQ(PropertyValue::Float(1.0f).Bits(), 0x3F800000u);
}

// b is copied before a changes; if the two shared a buffer, b would read "Other" as well.
TEST(QorUtilString, CopiesAreDeepAndTextsBounded)
{
    QorUtilString a("Input Gain (dB)");
    QorUtilString b(a);
    a.Assign("Other", 5);
    EXPECT_STREQ(b.Text(), "Input Gain (dB)");
    EXPECT_STREQ(a.Text(), "Other");
    // The length argument wins over the NUL: 3 of the 6 characters are kept.
    a.Assign("abcdef", 3);
    EXPECT_STREQ(a.Text(), "abc");
    EXPECT_STREQ(QorUtilString(nullptr).Text(), "");
    EXPECT_EQ(std::strlen(QorUtilString(std::string(400, 'z').c_str()).Text()), 255u);
}

// Checks the bytes in memory and the packed word against each other. Read as little-endian, 0x20
// at byte 0 and the ones at bytes 4 and 5 give 0x0000010100000020.
TEST(SampleFormat, Float32IsTheDocumentedWord)
{
    const unsigned char expected[8] = {0x20, 0, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(std::memcmp(&kFloat32Format, expected, 8), 0);
    EXPECT_EQ(kFloat32Format.Word(), 0x0000010100000020ull);
    EXPECT_EQ(SampleFormat::FromWord(kFloat32Format.Word()), kFloat32Format);
}

// Label, name, value. The values 1 and 4 differ from the positions 0 and 1, so mixing up position
// and value shows.
const EnumEntry kModes[] = {{"Cinema", "TBL-Cinema", 1}, {"Music", "TBL-Music", 4}};

// Reads each spec back through the property ids, covering the float, int and string forms, then
// the enum entries.
TEST(QorTechUtility, OwnControlsCarryTheirSpec)
{
    const std::string longLabel(300, 'L');
    TableUtility u({FloatControl("Input Gain (dB)", "TBL-Input Gain", 2, -40.0f, 0.0f, 0.1f, -6.0f, 4),
                    IntControl(longLabel.c_str(), "TBL-Mode", 1, 0, 1, 1, 4, 0, kModes)});
    EXPECT_EQ(u.GetControlCount(), 2);

    PropertyValue v;
    ASSERT_EQ(u.GetControlProperty(0, kPropName, &v), kQorOk);
    EXPECT_EQ(v.Text(), "TBL-Input Gain");
    ASSERT_EQ(u.GetControlProperty(0, kPropStep, &v), kQorOk);
    EXPECT_EQ(v.type, kPropertyFloat);
    // Exact comparison works because the same float is stored and returned with no arithmetic in
    // between.
    EXPECT_EQ(v.AsFloat(), 0.1f);
    struct Row {
        int32_t index, id, type, value;
    };
    // Control 0 was given no enum list and still answers kPropEnumCount, with 0 and not an error.
    const Row ints[] = {{0, kPropGroup, kPropertyInt, 2},     {0, kPropFlags, kPropertyInt, 4},
                        {0, kPropEnumCount, kPropertyInt, 0}, {1, kPropDefault, kPropertyInt, 4},
                        {1, kPropEnumCount, kPropertyInt, 2}, {1, kPropMaximum, kPropertyInt, 1}};
    for (const Row& r : ints) {
        // Stops at the first failure, because v would otherwise still hold the previous row's
        // value.
        ASSERT_EQ(u.GetControlProperty(r.index, r.id, &v), kQorOk) << r.index << "/" << r.id;
        EXPECT_EQ(v.type, static_cast<uint32_t>(r.type));
        EXPECT_EQ(v.AsInt(), r.value) << r.index << "/" << r.id;
    }
    ASSERT_EQ(u.GetControlProperty(1, kPropLabel, &v), kQorOk);
    EXPECT_EQ(v.Text(), std::string(255, 'L'));

    // Enum entries are deep copies in spec order.
    EnumEntry e;
    // The second argument is the position in the list: entry 1 is the one whose value is 4.
    ASSERT_EQ(u.GetControlEnumEntry(1, 1, &e), kQorOk);
    EXPECT_STREQ(e.name.Text(), "TBL-Music");
    EXPECT_STREQ(e.label.Text(), "Music");
    EXPECT_EQ(e.value, 4);
    // Compares addresses, not characters: the returned name must sit in a buffer of its own.
    EXPECT_NE(e.name.Text(), kModes[1].name.Text());
}

TEST(QorTechUtility, AbsentIdsAndIndicesNeverFault)
{
    TableUtility u({IntControl("Mode", "TBL-Mode", 0, 0, 1, 1, 1, 0, kModes)});
    // 77 marks both outputs so that a failing call that writes to them is noticed further down.
    PropertyValue v = PropertyValue::Int(77);
    EnumEntry e;
    e.value = 77;
    for (int32_t id : {-1, 9, INT_MIN, INT_MAX}) {
        EXPECT_EQ(u.GetControlProperty(0, id, &v), kQorInvalid) << id;
    }
    // kModes has two entries, so 2 is the first position past the end.
    for (int32_t k : {-1, 2, INT_MIN, INT_MAX}) {
        EXPECT_EQ(u.GetControlEnumEntry(0, k, &e), kQorInvalid) << k;
    }
    // Beyond the own controls with no designers: out of range.
    EXPECT_EQ(u.GetControlProperty(1, kPropName, &v), kQorOutOfRange);
    // A missing control gives kQorOutOfRange, while a missing entry of an existing control gives
    // kQorInvalid.
    EXPECT_EQ(u.GetControlEnumEntry(1, 0, &e), kQorOutOfRange);
    EXPECT_EQ(v.AsInt(), 77) << "out untouched";
    EXPECT_EQ(e.value, 77) << "out untouched";
    // Null out-pointers and values are refused.
    EXPECT_EQ(u.GetControlProperty(0, kPropName, nullptr), kQorInvalid);
    EXPECT_EQ(u.GetControlEnumEntry(0, 0, nullptr), kQorInvalid);
    EXPECT_EQ(u.SetControlValue(0, nullptr, nullptr), kQorInvalid);
    EXPECT_EQ(u.GetControlValue(0, nullptr), kQorInvalid);
    // The count is checked afterwards because a refused add must not leave a control behind.
    EXPECT_EQ(u.AddControl(-1, IntControl("x", "x", 0, 0, 1, 1, 0, 0)), kQorInvalid);
    EXPECT_EQ(u.GetControlCount(), 1);
}

// 9 own controls, then designers of 20 and 6 controls.
class Dispatch : public ::testing::Test {
protected:
    // Passes the address of log to all three objects. It is declared ahead of them, so it is built
    // first and destroyed last.
    Dispatch() : u(Switches(9), &log), a("A", 20, &log), b("B", 6, &log)
    {
        // The order of attachment fixes the index ranges: 0 to 8 are the utility's own, 9 to 28
        // belong to A and 29 to 34 to B.
        u.AttachDesigner(&a);
        u.AttachDesigner(&b);
    }
    CallLog log;
    TableUtility u;
    LogDesigner a, b;
};

TEST_F(Dispatch, IndicesReachOwnControlsThenEachDesignerInOrder)
{
    // 9 own controls plus 20 plus 6.
    EXPECT_EQ(u.GetControlCount(), 35);
    struct Row {
        int32_t index;
        const char* name;
    };
    // First and last index of each range, where an off-by-one would land on a neighbour. Index 28
    // is 28 - 9 = 19 in A, and 34 is 34 - 29 = 5 in B.
    const Row rows[] = {{0, "TBL-Switch 0"},       {8, "TBL-Switch 8"},      {9, "DSGN-A Control 0"},
                        {28, "DSGN-A Control 19"}, {29, "DSGN-B Control 0"}, {34, "DSGN-B Control 5"}};
    for (const Row& r : rows) {
        PropertyValue v;
        ASSERT_EQ(u.GetControlProperty(r.index, kPropName, &v), kQorOk) << r.index;
        EXPECT_EQ(v.Text(), r.name) << r.index;
    }
    // 35 equals the total count and is thus the first index that belongs to nobody.
    for (int32_t bad : {35, 36, INT_MAX}) {
        PropertyValue v;
        EnumEntry e;
        bool changed = true;
        const PropertyValue one = PropertyValue::Int(1);
        EXPECT_EQ(u.GetControlProperty(bad, kPropName, &v), kQorOutOfRange) << bad;
        EXPECT_EQ(u.GetControlEnumEntry(bad, 0, &e), kQorOutOfRange) << bad;
        EXPECT_EQ(u.GetControlValue(bad, &v), kQorOutOfRange) << bad;
        EXPECT_EQ(u.SetControlValue(bad, &one, &changed), kQorOutOfRange) << bad;
    }
    // The designer answers its own enum entries (none here); negative entry
    // numbers are refused.
    EnumEntry e;
    // Index 29 is a valid control, local index 0 of B, so kQorInvalid comes from the missing entry
    // and not from the index.
    EXPECT_EQ(u.GetControlEnumEntry(29, 0, &e), kQorInvalid);
    EXPECT_EQ(u.GetControlEnumEntry(29, -1, &e), kQorInvalid);
}

TEST_F(Dispatch, NegativeIndicesNeverReachAControl)
{
    // -35 is the negated control count, which would turn into index 0 if the total were ever added
    // to a negative index.
    for (int32_t bad : {-1, -35, INT_MIN}) {
        PropertyValue v = PropertyValue::Int(77);
        EnumEntry e;
        bool changed = true;
        const PropertyValue one = PropertyValue::Int(1);
        EXPECT_EQ(u.GetControlProperty(bad, kPropName, &v), kQorInvalid) << bad;
        EXPECT_EQ(u.GetControlEnumEntry(bad, 0, &e), kQorInvalid) << bad;
        EXPECT_EQ(u.GetControlValue(bad, &v), kQorInvalid) << bad;
        EXPECT_EQ(u.SetControlValue(bad, &one, &changed), kQorInvalid) << bad;
        EXPECT_EQ(v.AsInt(), 77);
    }
    // TableUtility logs a set before it checks the index, so an empty log shows that no set call
    // got through. log.front() is evaluated only when the check fails, and then the log has an
    // entry.
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(Dispatch, ValuesGoToTheTargetControl)
{
    const PropertyValue seven = PropertyValue::Int(7);
    // Starts as true, so that false afterwards shows the call wrote it.
    bool changed = true;
    // 29 - 9 - 20 = 0, the first control of B.
    EXPECT_EQ(u.SetControlValue(29, &seven, &changed), kQorOk);
    EXPECT_FALSE(changed) << "the designer path clears othersChanged";
    EXPECT_EQ(b.Value(0), 7);
    // 12 - 9 = 3 in A. Callers may pass null for othersChanged.
    EXPECT_EQ(u.SetControlValue(12, &seven, nullptr), kQorOk);
    EXPECT_EQ(a.Value(3), 7);
    // The own-control hook writes through othersChanged unchecked, so the base class must supply a
    // bool when the caller passes null.
    EXPECT_EQ(u.SetControlValue(4, &seven, nullptr), kQorOk);
    EXPECT_EQ(u.Value(4).AsInt(), 7);
    PropertyValue v;
    ASSERT_EQ(u.GetControlValue(12, &v), kQorOk);
    EXPECT_EQ(v.AsInt(), 7);
    // Local index 5 of B was never set, so it reads the designer's start value 0 and not its
    // reported default 3.
    ASSERT_EQ(u.GetControlValue(34, &v), kQorOk);
    EXPECT_EQ(v.AsInt(), 0);
    // Designer entries carry local indices, and the two reads above leave no entry.
    EXPECT_EQ(log, (CallLog{"designer B set 0", "designer A set 3", "own-set 4"}));
}

TEST_F(Dispatch, ApplyDefaultsRunsOwnControlsThenDesignersThenTheHook)
{
    // Own defaults travel through SetOwnControlValue, which is why nine "own-set" entries are
    // expected in index order.
    u.ApplyDefaults();
    CallLog expected;
    for (int i = 0; i < 9; ++i)
        expected.push_back("own-set " + std::to_string(i));
    // The hook comes last, so it can rely on the own controls and the designers having been
    // handled.
    expected.insert(expected.end(), {"designer A apply", "designer B apply", "defaults-applied"});
    EXPECT_EQ(log, expected);
}

TEST(QorTechUtility, InfoStoreHoldsTheDescription)
{
    TableUtility u({});
    PropertyValue v;
    // GetInfo returns false on success, the opposite of GetSampleRate and GetSampleFormat below.
    ASSERT_FALSE(u.GetInfo(kInfoDisplayName, &v)) << "false means found";
    EXPECT_EQ(v.Text(), "Qor Table");
    ASSERT_FALSE(u.GetInfo(kInfoTechnologyVersion, &v));
    EXPECT_EQ(v.Text(), "1.0.5.0");
    // The 2s and 256s match the channel counts and block lengths in TableUtility's description.
    // The ids with value 0 still count as found.
    const std::pair<int32_t, int32_t> ints[] = {{4, 2}, {5, 2}, {7, 0}, {8, 256}, {9, 256}, {10, 256}, {11, 0}};
    for (auto [id, value] : ints) {
        ASSERT_FALSE(u.GetInfo(id, &v)) << id;
        EXPECT_EQ(v.type, kPropertyInt);
        EXPECT_EQ(v.AsInt(), value) << id;
    }
    v = PropertyValue::Int(77);
    // 6 is a gap between ids that are present, so a plain range check on the id would not be
    // enough.
    for (int32_t absent : {6, -1, 12, INT_MIN}) {
        EXPECT_TRUE(u.GetInfo(absent, &v)) << absent;
    }
    EXPECT_EQ(v.AsInt(), 77) << "untouched";
    EXPECT_TRUE(u.GetInfo(kInfoDisplayName, nullptr));

    uint32_t rate = 0;
    uint64_t format = 0;
    EXPECT_TRUE(u.GetSampleRate(1, &rate));
    EXPECT_EQ(rate, 44100u);
    EXPECT_TRUE(u.GetSampleFormat(0, &format));
    EXPECT_EQ(format, kFloat32Format.Word());
    rate = 7;
    // Three rates were added, so 3 is the first index past them; the lists do not wrap or clamp.
    for (int32_t bad : {-1, 3, INT_MIN}) {
        EXPECT_FALSE(u.GetSampleRate(bad, &rate)) << bad;
        EXPECT_FALSE(u.GetSampleFormat(bad, &format)) << bad;
    }
    EXPECT_EQ(rate, 7u);
    EXPECT_TRUE(u.AcceptsFormat(kFloat32Format));
    EXPECT_FALSE(u.AcceptsFormat(SampleFormat{16, 0, 1, {0, 0}}));
}

// A utility whose hook halves the block.
class HalvingUtility : public TableUtility {
public:
    HalvingUtility() : TableUtility({}) {}
    // Changes the length in place. It runs after the stored length has been applied and has the
    // last word on the result.
    void OnBlockSize(uint32_t* frames) override { *frames /= 2; }
};

TEST(QorTechUtility, NegotiateBlockSizeGivesTheBuiltLength)
{
    TableUtility u({});
    uint32_t frames = 1024;
    // The caller's 1024 is replaced by the stored 256, not combined with it.
    u.NegotiateBlockSize(&frames);
    EXPECT_EQ(frames, 256u);
    // Passes if the call simply returns.
    u.NegotiateBlockSize(nullptr);

    // The stored length is taken whatever its type, then the hook may change it.
    HalvingUtility h;
    h.SetInfo(kInfoNegotiatedBlock, PropertyValue::Float(1.0f)); // bits 0x3F800000
    frames = 1024;
    h.NegotiateBlockSize(&frames);
    // The float's raw bits are taken as the length, 1065353216, and the hook halves that to
    // 532676608.
    EXPECT_EQ(frames, 0x3F800000u / 2);
    PropertyValue v;
    ASSERT_FALSE(h.GetInfo(kInfoNegotiatedBlock, &v));
    // The negotiated length is written back as an Int, so the entry loses its float type.
    EXPECT_EQ(v.type, kPropertyInt);
    EXPECT_EQ(v.Bits(), 0x3F800000u / 2);

    // A zero length leaves the caller's frames to the hook.
    h.SetInfo(kInfoNegotiatedBlock, PropertyValue::Int(0));
    frames = 1024;
    h.NegotiateBlockSize(&frames);
    // With 0 stored, the hook starts from the caller's 1024 and leaves 512.
    EXPECT_EQ(frames, 512u);
}

TEST(QorTechUtility, PrepareAndProcessReachTheHooks)
{
    TableUtility u({});
    bool changed = true;
    EXPECT_EQ(u.Prepare(44100, &changed), kQorOk);
    EXPECT_FALSE(changed);
    // OnPrepare writes through othersChanged unchecked, so this works only if the base class
    // supplies a bool of its own.
    EXPECT_EQ(u.Prepare(48000, nullptr), kQorOk);
    EXPECT_EQ(u.preparedRate, 48000u);
    AudioBufferSet set;
    set.frames = 256;
    // 256 is the hook's own return value, the frame count of the input set, passed on as it is.
    EXPECT_EQ(u.ProcessBuffers(&set, &set), 256);
    // The hook dereferences its input set, so null has to be refused before it is called.
    EXPECT_EQ(u.ProcessBuffers(nullptr, &set), kQorInvalid);
    EXPECT_EQ(u.ProcessBuffers(&set, nullptr), kQorInvalid);
    EXPECT_EQ(u.ReservedQueryA(0, nullptr), 0);
    EXPECT_FALSE(u.ReservedQueryB(0, nullptr));
}

// Group names written with CopyText into the caller's buffer.
class GroupUtility : public TableUtility {
public:
    GroupUtility() : TableUtility({}) {}
    // Writes a text for unknown groups too; the return value tells whether the group exists.
    bool OnGetGroupName(uint32_t group, char* out, uint32_t outSize) override
    {
        CopyText(group == 0 ? "Main" : "Unknown", out, outSize);
        return group == 0;
    }
};

TEST(QorTechUtility, GroupNamesNeverOverrunTheBuffer)
{
    GroupUtility g;
    char text[8];
    EXPECT_TRUE(g.GetGroupName(0, text, sizeof text));
    EXPECT_STREQ(text, "Main");
    // The call is told 4 bytes, so "Unk" and its NUL fill indices 0 to 3 and the '#' at index 4
    // must survive.
    char small[5] = {'x', 'x', 'x', 'x', '#'};
    EXPECT_FALSE(g.GetGroupName(3, small, 4));
    EXPECT_STREQ(small, "Unk");
    EXPECT_EQ(small[4], '#');
    // Group 0 is one the hook accepts, so false here comes from the zero size, and in the next
    // call from the null buffer.
    EXPECT_FALSE(g.GetGroupName(0, text, 0));
    EXPECT_FALSE(g.GetGroupName(0, nullptr, 8));
    TableUtility plain({});
    EXPECT_FALSE(plain.GetGroupName(0, text, sizeof text)) << "the base hook knows no groups";
}

// A utility whose heap has nothing left after `budget` blocks.
class ThinHeapUtility : public TableUtility {
public:
    explicit ThinHeapUtility(int budget) : TableUtility({}), budget_(budget) {}

protected:
    // Counts calls, not bytes. A budget of 1 lets one call through; later calls take the counter
    // below zero and keep failing.
    void* HeapAllocate(size_t size) override { return budget_-- > 0 ? TableUtility::HeapAllocate(size) : nullptr; }

private:
    int budget_;
};

TEST(QorTechUtility, BlocksAreAlignedOwnedAndMissingOnesReported)
{
    // The budget of 3 covers the aligned block, the callback's block and the zero-size block, one
    // heap call each.
    ThinHeapUtility u(3);
    void* p = nullptr;
    ASSERT_EQ(u.AllocateAlignedBlock(100, &p), kQorOk);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    std::memset(p, 0x5A, 100); // the whole size is usable (ASan checks)
    void* q = QorTechUtility::AllocateBlockCallback(16, 0, &u);
    ASSERT_NE(q, nullptr);
    std::memset(q, 0, 16);
    // A size of 0 still gives a usable non-null result and uses up the last unit of the budget.
    EXPECT_NE(u.AllocateBlock(0), nullptr);
    // The heap is exhausted now.
    EXPECT_EQ(u.AllocateBlock(16), nullptr);
    // Set to something non-null first, so the null found later proves that the failing call
    // cleared it.
    p = &u;
    EXPECT_EQ(u.AllocateAlignedBlock(16, &p), kQorNoMemory);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(QorTechUtility::AllocateBlockCallback(16, 0, nullptr), nullptr);
    EXPECT_EQ(u.AllocateAlignedBlock(16, nullptr), kQorInvalid);
    // A size whose padding would wrap is refused before the heap sees it.
    ThinHeapUtility big(1);
    // Adding alignment padding to UINT32_MAX in 32 bits would wrap to a tiny size, and the heap
    // would grant a far too small block.
    EXPECT_EQ(big.AllocateAlignedBlock(UINT32_MAX, &p), kQorNoMemory);
    EXPECT_EQ(big.AllocateBlock(8) != nullptr, true) << "the budget was not spent";
}

// A heap whose memory arrives full of garbage, as reused heap memory does.
class DirtyHeapUtility : public TableUtility {
public:
    DirtyHeapUtility() : TableUtility(Switches(1)) {}

protected:
    void* HeapAllocate(size_t size) override
    {
        void* p = TableUtility::HeapAllocate(size);
        // A failed allocation is passed on as null without being filled.
        if (p)
            std::memset(p, 0xA5, size);
        return p;
    }
};

TEST(QorTechUtility, BlocksArriveZeroFilled)
{
    DirtyHeapUtility u;
    const auto* p = static_cast<const unsigned char*>(u.AllocateBlock(300));
    ASSERT_NE(p, nullptr);
    // The heap hands over 0xA5 bytes, so zeros can only come from the utility clearing the block
    // itself.
    EXPECT_TRUE(std::all_of(p, p + 300, [](unsigned char b) { return b == 0; }));
    void* q = nullptr;
    // 44 is not a multiple of 8, so the last 4 bytes show whether clearing reaches the end of the
    // requested size.
    ASSERT_EQ(u.AllocateAlignedBlock(44, &q), kQorOk);
    const auto* b = static_cast<const unsigned char*>(q);
    EXPECT_TRUE(std::all_of(b, b + 44, [](unsigned char x) { return x == 0; }));
}

TEST(QorTechUtility, ModulesTakeTheirMemoryThroughTheCallback)
{
    // The transform look-up takes its 48-byte handle from the utility.
    ThinHeapUtility u(1);
    FftSetup* handle = nullptr;
    ASSERT_EQ(FftLookup(nullptr, &QorTechUtility::AllocateBlockCallback, &u, 128, kFftKindReal, &handle), kQorOk);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 128u);
    // The same size and kind needs a new block again, and the utility's failure comes back as
    // kQorNoMemory.
    EXPECT_EQ(FftLookup(nullptr, &QorTechUtility::AllocateBlockCallback, &u, 128, kFftKindReal, &handle), kQorNoMemory);
}

} // namespace
} // namespace qortest
