/* A host written in C: drives the Hard Limiter through qortech64.h alone. */
#include <qortech64/qortech64.h>

#include "support/c_check.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* Takes one limiter through its life by plain C calls: enumerate, create by name, call through
   lpVtbl with the object as explicit first argument, destroy. Order matters: the state is saved
   while the level is 50, Init puts it back to 100, and SetState must restore 50 before audio is
   processed. */
static void count_names(const char* name, void* context)
{
    int* count = (int*)context;
    if (*count == 2)
        CHECK(strcmp(name, "Qor Hard Limiter") == 0);
    ++*count;
}

int main(void)
{
    int names = 0;
    QorTechEnumProcesses(count_names, &names);
    CHECK(names == 9);

    IQorDSP* fx = NULL;
    /* The lower-case spelling must still match the enumerated "Qor Hard Limiter". */
    CHECK(QorTechCreateProcess("qor hard limiter", &fx));
    if (!fx) {
        fprintf(stderr, "could not create the limiter\n");
        return 1;
    }
    const IQorDSPVtbl* v = fx->lpVtbl;
    CHECK(strcmp(v->GetName(fx), "Qor Hard Limiter") == 0);
    CHECK(v->GetVersion(fx) == 0x01000901u);
    CHECK(v->GetInputBlockSize(fx) == 256u);

    const ParamDesc* list = NULL;
    size_t count = v->GetParameters(fx, &list);
    CHECK(count == 6 && list != NULL);
    if (list)
        CHECK(strcmp(list[4].name, "HL-Boost Gain") == 0 && list[4].unit == QOR_UNIT_DECIBEL);

    int32_t value = 0;
    CHECK(v->SetParameter(fx, "HL-Limiter Level", 50));
    CHECK(v->GetParameter(fx, "HL-Limiter Level", &value) && value == 50);
    CHECK(!v->SetParameter(fx, "HL-Nothing", 1));

    unsigned char blob[112];
    uint32_t size = 0;
    /* With no buffer, the call reports the size, which then serves as the capacity for the real
       read. */
    CHECK(v->GetState(fx, NULL, &size) == 112u && size == 112u);
    CHECK(v->GetState(fx, blob, &size) == 112u);
    CHECK(v->Init(fx, 2, 48000));
    CHECK(v->GetParameter(fx, "HL-Limiter Level", &value) && value == 100);
    CHECK(v->SetState(fx, blob, sizeof blob));
    CHECK(v->GetParameter(fx, "HL-Limiter Level", &value) && value == 50);

    static float inL[256], inR[256], outL[256], outR[256];
    for (int i = 0; i < 256; ++i) {
        inL[i] = 0.9f * (float)sin(i * 0.05);
        inR[i] = -inL[i];
    }
    /* Nodes are built last to first, because each stores the address of its successor; NULL ends
       the list. */
    ChannelNode out1 = {outR, QOR_CHANNEL_FRONT_RIGHT, 0, NULL};
    ChannelNode out0 = {outL, QOR_CHANNEL_FRONT_LEFT, 0, &out1};
    ChannelNode in1 = {inR, QOR_CHANNEL_FRONT_RIGHT, 0, NULL};
    ChannelNode in0 = {inL, QOR_CHANNEL_FRONT_LEFT, 0, &in1};
    CHECK(v->Process(fx, &in0, &out0, 256, NULL));
    float peak = 0.0f;
    for (int i = 0; i < 256; ++i)
        peak = fmaxf(peak, fabsf(outL[i]));
    /* The input swings to about 0.9, so the restored level of 50 has to act; the lower bound rules
       out silence. */
    CHECK(peak > 0.0f && peak <= 0.505f);

    /* Slot 0 with flags 0 would only destroy; the export frees too. */
    QorTechDestroyProcess(fx);
    QorTechDestroyProcess(NULL);

    IQorDSP* none = (IQorDSP*)&names;
    /* The pointer starts non-null to prove that a refused name, here with a trailing space, clears
       it. */
    CHECK(!QorTechCreateProcess("Qor Hard Limiter ", &none) && none == NULL);

    if (failures)
        return 1;
    printf("c host: all checks passed\n");
    return 0;
}
