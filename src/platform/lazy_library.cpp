/*
 * Loads shared libraries on demand and looks up symbols in them, with one table of handles per
 * soname that a mutex guards.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tavimor::lazy_library {

void* find(const char* soname, const char* name, std::string& why) {
    static std::mutex mutex;
    // No handle is ever closed, so addresses handed out earlier, which Function caches, stay
    // valid.
    static std::map<std::string, void*> loaded;
    const std::lock_guard lock(mutex);
    auto found = loaded.find(soname);
    if (found == loaded.end()) {
        // Global, as when linked: the modules these libraries load in turn
        // (SASL's mechanisms) find their symbols.
        void* handle = dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            const char* error = dlerror();
            why = std::string("Tavimor could not load ") + soname + ": " + (error ? error : "not found");
            return nullptr;
        }
        // Only a successful load is recorded: a soname that failed is tried again on the next
        // call.
        found = loaded.emplace(soname, handle).first;
    }
    void* address = dlsym(found->second, name);
    if (!address) why = std::string("Tavimor could not find ") + name + " in " + soname + ".";
    return address;
}

}  // namespace tavimor::lazy_library
