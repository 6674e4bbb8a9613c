/* A host written in C: drives "Qor Vistora" and its three extra slots
 * through qortech64.h alone. */
#include <qortech64/qortech64.h>

#include "support/c_check.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int get(IQorDSP* fx, const char* name)
{
    /* The start value keeps the result defined if the call fails; the failure itself is recorded
       by CHECK. */
    int32_t v = -1;
    CHECK(fx->lpVtbl->GetParameter(fx, name, &v));
    return v;
}

int main(void)
{
    IQorDSP* fx = NULL;
    CHECK(QorTechCreateProcess("Qor Vistora", &fx));
    if (!fx)
        return 1;
    /* The wider table begins with the base slots, so one pointer serves both. The cast relies on
       fx having been created as Qor Vistora. */
    const IQorVistoraVtbl* t = (const IQorVistoraVtbl*)fx->lpVtbl;
    CHECK(strcmp(t->base.GetName(fx), "Qor Vistora") == 0);

    /* User mode saves each delay-line change; slot 19 reports it. */
    CHECK(t->base.SetParameterString(fx, "VSTR-Rendering Mode", "VSTR-User"));
    CHECK(t->base.SetParameter(fx, "VSTR-Delay Line Total Depth", 80));
    CHECK(t->SyncUserDelayLine(fx));
    CHECK(t->base.SetParameterString(fx, "VSTR-Rendering Mode", "VSTR-Movie"));
    CHECK(!t->SyncUserDelayLine(fx));
    /* A change made in Movie mode must leave the saved user value alone, so the restore below has
       to bring back 80, not 10. */
    CHECK(t->base.SetParameter(fx, "VSTR-Delay Line Total Depth", 10));
    CHECK(t->RestoreUserDelayLine(fx));
    CHECK(get(fx, "VSTR-Delay Line Total Depth") == 80);
    CHECK(t->base.SetParameter(fx, "VSTR-Delay Line Total Depth", 30));
    CHECK(t->SaveUserDelayLine(fx));
    CHECK(t->base.SetParameterString(fx, "VSTR-Rendering Mode", "VSTR-Game"));
    CHECK(!t->SyncUserDelayLine(fx));
    CHECK(get(fx, "VSTR-Delay Line Far Field Depth") == 27);

    CHECK(t->base.SetParameter(fx, "VSTR-VSTR Process Enable", 1));
    CHECK(t->base.Init(fx, 2, 44100));
    /* C needs a constant expression for the size of a static array, which an enum constant is and
       a const int is not. */
    enum { kFrames = 1000 };
    static float left[kFrames], right[kFrames], outL[kFrames], outR[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        left[i] = 0.5f * sinf(0.05f * (float)i);
        right[i] = 0.4f * sinf(0.031f * (float)i);
    }
    ChannelNode in[2] = {{left, 0, 0, &in[1]}, {right, 1, 0, NULL}};
    ChannelNode out[2] = {{outL, 0, 0, &out[1]}, {outR, 1, 0, NULL}};
    /* C has no default arguments, so the last one is passed as NULL here. */
    CHECK(t->base.Process(fx, in, out, kFrames, NULL));
    double energy = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        CHECK(isfinite(outL[i]) && isfinite(outR[i]));
        CHECK(fabsf(outL[i]) <= 1.0f && fabsf(outR[i]) <= 1.0f);
        energy += (double)outL[i] * outL[i] + (double)outR[i] * outR[i];
    }
    /* The two input sines hold about 1000 * (0.125 + 0.08) = 205, so a sum under 1 would mean a
       nearly silent output. */
    CHECK(energy > 1.0);

    QorTechDestroyProcess(fx);
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
