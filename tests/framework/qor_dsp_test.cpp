// The slot table as a host sees it: defaults, the Microsoft-form deleting
// destructor, and creation failing cleanly when memory runs out.
#include "framework/qor_dsp.hpp"
#include "support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <new>

namespace qortech {
namespace {

// Shared by the whole file and raised by each Minimal that dies, including the local one in the
// first test, so a test has to reset it before counting.
int g_destroyed = 0;

// Implements only the mandatory slots.
class Minimal final : public QorDSP {
public:
    ~Minimal() override { ++g_destroyed; }
    const char* GetName() override { return "Minimal"; }
    bool SetParameter(const char*, int32_t) override { return true; }
    // Writes through v without a check, so the null-pointer call in the test below passes only if
    // the table refuses it before getting here.
    bool GetParameter(const char*, int32_t* v) override { return *v = 1, true; }
    bool Init(uint32_t, uint32_t) override { return true; }
    bool Process(ChannelNode*, ChannelNode*, uint32_t, const ProcessCallback*) override { return true; }
};

TEST(QorDSP, UnimplementedSlotsGiveTheirDefaults)
{
    Minimal m;
    // From here on the object is used as a host would use it: through the function table, with the
    // interface pointer as first argument.
    IQorDSP* fx = m.Interface();
    const IQorDSPVtbl* t = fx->lpVtbl;
    EXPECT_STREQ(t->GetName(fx), "Minimal");
    EXPECT_EQ(t->GetVersion(fx), 0u);
    EXPECT_EQ(t->GetModuleVersion(fx), 0u);
    EXPECT_EQ(t->GetInputBlockSize(fx), 0u);
    EXPECT_EQ(t->GetOutputBlockSize(fx), 0u);
    // A marker address that is only compared, never read through; it shows whether a call wrote to
    // list.
    const ParamDesc* list = reinterpret_cast<const ParamDesc*>(0x10);
    EXPECT_EQ(t->GetDynamicParameters(fx, &list), 0u);
    EXPECT_EQ(t->GetParameters(fx, &list), 0u);
    EXPECT_EQ(list, reinterpret_cast<const ParamDesc*>(0x10)) << "list untouched";
    EXPECT_FALSE(t->SetParameterString(fx, "x", "y"));
    const char* str = "untouched";
    EXPECT_FALSE(t->GetParameterString(fx, "x", &str));
    // Unlike the parameter list, the string pointer is set to null when the call fails.
    EXPECT_EQ(str, nullptr);
    char blob[4] = {};
    uint32_t size = 4;
    EXPECT_FALSE(t->SetState(fx, blob, 4));
    EXPECT_EQ(t->GetState(fx, blob, &size), 0u);
    EXPECT_FALSE(t->SyncFrom(fx, fx));
    // Caller errors through the table are refused, not dereferenced.
    EXPECT_FALSE(t->SetParameter(fx, nullptr, 1));
    EXPECT_FALSE(t->GetParameter(fx, "x", nullptr));
    EXPECT_FALSE(t->GetParameterString(fx, "x", nullptr));
    EXPECT_FALSE(t->SetState(fx, nullptr, 100));
    EXPECT_EQ(t->GetState(fx, nullptr, nullptr), 0u);
}

TEST(QorDSP, SlotZeroDestroysAndFreesOnlyWithFlagBitZero)
{
    // Storage that did not come from the heap: flag 0 may run the destructor but must not free the
    // memory.
    alignas(Minimal) unsigned char storage[sizeof(Minimal)];
    IQorDSP* fx = (new (storage) Minimal())->Interface();
    // Reset after construction, so the counts of 1 and 2 below come from slot zero alone.
    g_destroyed = 0;
    EXPECT_EQ(fx->lpVtbl->DeletingDestructor(fx, 0u), fx);
    EXPECT_EQ(g_destroyed, 1) << "destroyed in place, storage not freed";

    IQorDSP* heap = (new Minimal())->Interface();
    // With bit 0 set the memory is freed too, so the returned pointer may be compared but no
    // longer used.
    EXPECT_EQ(heap->lpVtbl->DeletingDestructor(heap, 1u), heap);
    EXPECT_EQ(g_destroyed, 2);
}

TEST(QorDSP, CreationOutOfMemoryGivesFalseAndNull)
{
    // Starts non-null, so the null seen later must have been written by the failed call.
    IQorDSP* fx = reinterpret_cast<IQorDSP*>(0x1);
    {
        // Limited to this block because the creation after it needs memory again.
        qortest::AllocationFailure noMemory;
        EXPECT_FALSE(QorTechCreateProcess("Qor Hard Limiter", &fx));
    }
    EXPECT_EQ(fx, nullptr);
    ASSERT_TRUE(QorTechCreateProcess("Qor Hard Limiter", &fx));
    QorTechDestroyProcess(fx);
}

TEST(QorDSP, BlobCopyFollowsTheSizeRules)
{
    const unsigned char record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[8] = {};
    uint32_t size = 0;
    // A null destination is a size query: the size is stored and returned, and nothing is copied.
    EXPECT_EQ(CopyStateOut(record, 8, nullptr, &size), 8u);
    EXPECT_EQ(size, 8u);
    // One byte too small: the call returns 0 and copies nothing, not even the part that would fit.
    size = 7;
    EXPECT_EQ(CopyStateOut(record, 8, out, &size), 0u);
    EXPECT_EQ(out[0], 0);
    size = 100;
    EXPECT_EQ(CopyStateOut(record, 8, out, &size), 8u);
    EXPECT_EQ(size, 100u) << "not updated on a copy";
    EXPECT_EQ(out[7], 8);
}

} // namespace
} // namespace qortech
