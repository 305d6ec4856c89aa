// A shared library loaded at its first use instead of linked, so that a
// program that never calls it never maps it (libcurl for the download,
// libsystemd for the time-and-date service). The functions a module calls are
// looked up once into its own table; a missing library or function leaves the
// module without it, which it reports as its own failure.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

template <typename Api>
class TLazyLibrary {
 public:
  // Fills the table from the opened library (with Lookup) and runs any set-up
  // the library needs once; false leaves it unloaded.
  using Fill = bool (*)(void* library, Api& api);

  TLazyLibrary(const char* defaultName, Fill fill)
      : defaultName_(defaultName), name_(defaultName), fill_(fill) {}

  // The table, or nullptr when the library or one of its functions is
  // missing. A loaded library stays loaded for the rest of the run.
  const Api* Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return &api_;
    void* library = dlopen(name_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    Api found{};
    if (!fill_(library, found)) {
      dlclose(library);
      return nullptr;
    }
    api_ = found;
    loaded_ = true;
    return &api_;
  }

  // Loads another file from the next call on ("" = the default), for tests.
  void SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name.empty() ? defaultName_ : name;
    loaded_ = false;  // a library already mapped stays mapped; only the lookup starts over
  }

  template <typename F>
  static bool Lookup(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(library, name));
    return fn != nullptr;
  }

 private:
  const char* const defaultName_;
  std::string name_;
  const Fill fill_;
  std::mutex mutex_;
  Api api_{};
  bool loaded_ = false;
};
