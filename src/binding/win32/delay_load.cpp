// Windows builds made with MinGW: the Node-API functions are imported from
// "node.exe" through a delay-load import library, and this hook binds that
// name to whatever process loaded the module (node.exe under any file name,
// an Electron app, bun.exe, deno.exe), or to a Node library it carries.
// Built only by the MinGW build script; MSVC builds get node-gyp's own hook.
#ifdef _WIN32

#include <windows.h>

#include <delayimp.h>
#include <string.h>

namespace {

bool exports_node_api(HMODULE module) {
  return module && GetProcAddress(module, "napi_module_register") != nullptr;
}

FARPROC WINAPI bind_to_host(unsigned event, PDelayLoadInfo info) {
  if (event != dliNotePreLoadLibrary || _stricmp(info->szDll, "node.exe") != 0) return nullptr;
  HMODULE module = GetModuleHandleA(nullptr);
  if (!exports_node_api(module)) {
    static const char* const kLibraries[] = {"libnode.dll", "node.dll"};
    for (const char* name : kLibraries) {
      HMODULE library = GetModuleHandleA(name);
      if (exports_node_api(library)) {
        module = library;
        break;
      }
    }
  }
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = bind_to_host;

#endif  // _WIN32
