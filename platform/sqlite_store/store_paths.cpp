// Where the database lives, the lock wait and the store's clock.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "store_db.h"

namespace pbstore {

namespace {

constexpr int default_lock_timeout_ms = 5000;

bool is_absolute(const char *path) { return path && path[0] == '/'; }

// A relative path resolved against the working folder, remembered for as
// long as the configured text stays the same.  Plain arrays: the cache
// lives as long as the library and must not leave a heap block behind
// when it is unloaded.  Made with the library (constant-initialised, no
// first-use guard a fork could catch half-taken).
struct resolved_path_cache {
  std::mutex mutex;
  char configured[PATH_MAX];
  char resolved[PATH_MAX];
};

constinit resolved_path_cache cache{};

std::string absolute_path(const std::string &configured) {
  if (configured[0] == '/') return configured;
  std::lock_guard guard(cache.mutex);
  if (configured == cache.configured) return cache.resolved;
  char folder[PATH_MAX];
  if (!getcwd(folder, sizeof folder))
    throw store_error(storage_error, "cannot resolve " + configured + ": " + std::strerror(errno));
  const std::string resolved = std::string(folder) + "/" + configured;
  if (configured.size() >= sizeof cache.configured || resolved.size() >= sizeof cache.resolved)
    throw store_error(storage_error, "the database path is too long");
  std::memcpy(cache.configured, configured.c_str(), configured.size() + 1);
  std::memcpy(cache.resolved, resolved.c_str(), resolved.size() + 1);
  return resolved;
}

}  // namespace

void lock_path_cache_for_fork() { cache.mutex.lock(); }

void unlock_path_cache_after_fork() { cache.mutex.unlock(); }

std::string database_path() {
  if (const char *explicit_path = std::getenv("PHONEBOOK_DB"); explicit_path && *explicit_path)
    return absolute_path(explicit_path);
  if (const char *data = std::getenv("XDG_DATA_HOME"); is_absolute(data))
    return std::string(data) + "/phonebook/phonebook.db";
  const char *home = std::getenv("HOME");
  if (!is_absolute(home)) {
    const passwd *user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!is_absolute(home))
    throw store_error(storage_error, "no PHONEBOOK_DB, XDG_DATA_HOME or home folder");
  return std::string(home) + "/.local/share/phonebook/phonebook.db";
}

int lock_timeout_ms() {
  const char *text = std::getenv("PHONEBOOK_LOCK_TIMEOUT_MS");
  if (!text || !*text) return default_lock_timeout_ms;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 600000) return default_lock_timeout_ms;
  return static_cast<int>(value);
}

int32_t now() { return static_cast<int32_t>(std::time(nullptr)); }

}  // namespace pbstore
