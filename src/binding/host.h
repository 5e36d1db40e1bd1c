// The one include of the host interface. Every host call goes through HOST()
// so that a test build can make the Nth call fail with a chosen status.
#pragma once

#include <node_api.h>

#ifdef PKGDOC_FAULT_INJECTION
namespace pkgdoc::binding {
// Counts one host call about to be made and says whether it is the one
// chosen to fail: with `after` unset it is not made at all, as a host that
// refuses it; with `after` set it is made (running whatever JavaScript it
// runs, leaving whatever exception pending) and its status replaced.
struct HostFault {
  napi_status status;
  bool after;
};
HostFault host_fault();
// Native packages attached and finalised, for the tests of the finaliser.
void note_package(bool attached);
// While one lives on a thread, its host calls are made and not counted: a
// finaliser runs whenever the collector decides, and a count must not
// depend on that.
struct Uncounted {
  Uncounted();
  ~Uncounted();
};
// Puts the non-enumerable controls of this build on `exports`.
void install_fault_control(napi_env env, napi_value exports);
}  // namespace pkgdoc::binding
#define HOST(call)                                                       \
  ([&]() -> napi_status {                                                \
    const ::pkgdoc::binding::HostFault pkgdoc_fault_ =                   \
        ::pkgdoc::binding::host_fault();                                 \
    if (pkgdoc_fault_.status == napi_ok) return (call);                  \
    if (pkgdoc_fault_.after) (void)(call);                               \
    return pkgdoc_fault_.status;                                         \
  }())
#define PKGDOC_NOTE_PACKAGE(attached) ::pkgdoc::binding::note_package(attached)
#define PKGDOC_UNCOUNTED ::pkgdoc::binding::Uncounted pkgdoc_uncounted_
#else
#define HOST(call) (call)
#define PKGDOC_NOTE_PACKAGE(attached) ((void)0)
#define PKGDOC_UNCOUNTED ((void)0)
#endif
