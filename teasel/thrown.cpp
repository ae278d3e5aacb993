// .NET exceptions as values: the exception behind a failure, kept per
// thread by the managed side (Bridge.Fail), handed to a front end as a host
// object.
#include "mono_runtime.h"
#include "teasel/teasel.h"

using namespace teasel;

extern "C" TEASEL_API int32_t TeaselThrown(const wchar16* errorText, hValue* out) {
    // Nothing is kept before the runtime runs: it is not started for this.
    if (!errorText || !out || !Running()) return 0;
    Managed managed;
    if (!managed) return 0;
    MonoObject* e = Call(T().thrown, NewString(errorText));
    if (!e) return 0;
    out->Reset();
    Translate1DotNET2Arg(out, e);
    return out->kind == HVK_OBJECT && out->object ? 1 : 0;
}
