#include "effects/voice/platform/pulse_api.hpp"

#include <dlfcn.h>

namespace qortech::voice::pulse {
namespace {

template <class Fn>
bool Resolve(void* library, const char* name, Fn& fn)
{
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    return fn != nullptr;
}

bool Load(Api& a)
{
    // Local binding: the library's symbols stay out of the host's namespace.
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    const bool ok =
        Resolve(lib, "pa_mainloop_new", a.mainloopNew) && Resolve(lib, "pa_mainloop_free", a.mainloopFree) &&
        Resolve(lib, "pa_mainloop_get_api", a.mainloopGetApi) &&
        Resolve(lib, "pa_mainloop_prepare", a.mainloopPrepare) && Resolve(lib, "pa_mainloop_poll", a.mainloopPoll) &&
        Resolve(lib, "pa_mainloop_dispatch", a.mainloopDispatch) && Resolve(lib, "pa_context_new", a.contextNew) &&
        Resolve(lib, "pa_context_connect", a.contextConnect) &&
        Resolve(lib, "pa_context_disconnect", a.contextDisconnect) &&
        Resolve(lib, "pa_context_unref", a.contextUnref) && Resolve(lib, "pa_context_get_state", a.contextGetState) &&
        Resolve(lib, "pa_context_errno", a.contextErrno) &&
        Resolve(lib, "pa_context_get_server_info", a.contextGetServerInfo) &&
        Resolve(lib, "pa_context_get_sink_info_by_name", a.contextGetSinkInfoByName) &&
        Resolve(lib, "pa_operation_get_state", a.operationGetState) &&
        Resolve(lib, "pa_operation_cancel", a.operationCancel) &&
        Resolve(lib, "pa_operation_unref", a.operationUnref) && Resolve(lib, "pa_stream_new", a.streamNew) &&
        Resolve(lib, "pa_stream_connect_record", a.streamConnectRecord) &&
        Resolve(lib, "pa_stream_disconnect", a.streamDisconnect) && Resolve(lib, "pa_stream_unref", a.streamUnref) &&
        Resolve(lib, "pa_stream_get_state", a.streamGetState);
    // Once in use the library stays loaded for the life of the process.
    if (!ok)
        dlclose(lib);
    return ok;
}

} // namespace

const Api* LoadApi()
{
    // A function-local static is initialised once, even with several
    // threads calling at the same time.
    static Api api{};
    static const bool loaded = Load(api);
    return loaded ? &api : nullptr;
}

} // namespace qortech::voice::pulse
