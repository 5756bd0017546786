/*
 * Finds or creates the System V segment for the selected book, checks who owns it, and reads or
 * writes its two words through a short-lived attachment. Reading and deselecting work on a segment
 * that is already there and do nothing without one, while preparing makes one and throws when it
 * cannot. Preparation has a fixed order: keep or remove what exists, create exclusively if nothing
 * is left, set mode and group, then attach and write. The list `done` is passed along these steps
 * and gathers a line for each change.
 */
#include "selection_area.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "store_db.h"

namespace pbstore {

namespace {

// The area attached for the lifetime of the object.
class attachment {
 public:
  explicit attachment(int id) {
    void *area = shmat(id, nullptr, 0);
    // shmat reports failure as (void *)-1, not as null. words_ then stays null, and the destructor
    // has nothing to detach.
    if (area != reinterpret_cast<void *>(-1)) words_ = static_cast<int32_t *>(area);
  }
  attachment(const attachment &) = delete;
  attachment &operator=(const attachment &) = delete;
  ~attachment() {
    if (words_) shmdt(words_);
  }
  bool attached() const { return words_ != nullptr; }
  // Other processes map the same words, so each is loaded and stored in one piece. Relaxed order
  // promises nothing about one word relative to the other.
  int32_t word(int index) const { return __atomic_load_n(words_ + index, __ATOMIC_RELAXED); }
  void set_word(int index, int32_t value) { __atomic_store_n(words_ + index, value, __ATOMIC_RELAXED); }

 private:
  int32_t *words_ = nullptr;
};

std::string key_text() {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(selection_key));
  return text;
}

[[noreturn]] void fail(const std::string &what) {
  throw store_error(storage_error, what + ": " + std::strerror(errno));
}

// The effective user id is what the kernel records as owner of a segment this process creates.
// Root passes as well.
bool trusted(uid_t user) { return user == geteuid() || user == 0; }

// The owner, creator and size of a segment that IPC_STAT may not read (it
// has no read permission), from the system's list of segments, which every
// user may read; false when it is not there.
bool read_listed_info(int id, shmid_ds &info) {
  std::FILE *list = std::fopen("/proc/sysvipc/shm", "r");
  if (!list) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, list)) {
    long long key, listed_id, size, creator_pid, last_pid, attached, uid, gid, cuid;
    unsigned mode;
    // The heading line of the list fails at the first number and is passed over. The mode is
    // printed in octal, hence %o, and fields after the creator's user id are ignored.
    if (std::sscanf(line, "%lld %lld %o %lld %lld %lld %lld %lld %lld %lld", &key, &listed_id, &mode, &size,
                    &creator_pid, &last_pid, &attached, &uid, &gid, &cuid) == 10 &&
        listed_id == id) {
      info.shm_perm.uid = static_cast<uid_t>(uid);
      info.shm_perm.cuid = static_cast<uid_t>(cuid);
      info.shm_segsz = static_cast<size_t>(size);
      found = true;
    }
  }
  std::fclose(list);
  return found;
}

// Removes an existing segment that this user must not rely on; returns
// whether one is left to use.
bool keep_or_remove(int id, std::vector<std::string> &done) {
  // Zeroed, because neither IPC_STAT nor the list may fill it; `known` then keeps the zeros out of
  // the report.
  shmid_ds info{};
  const bool readable = shmctl(id, IPC_STAT, &info) == 0;
  bool known = readable;
  if (!readable) {
    if (errno != EACCES) fail("cannot examine the selection segment");
    // Not readable, so not to be relied on; its owner and size for the
    // report come from the system's list of segments.
    known = read_listed_info(id, info);
  }
  // The creator counts too: a segment can be given to another owner, but its creator keeps the
  // right to change or remove it.
  const bool foreign = !trusted(info.shm_perm.uid) || !trusted(info.shm_perm.cuid);
  // The size must match exactly: 8 bytes pass, while 4 or 4096 lead to removal.
  const bool wrong_size = info.shm_segsz != selection_area_size;
  if (readable && !foreign && !wrong_size) return true;
  // Linux frees the key at once, even while processes are still attached, so the caller can create
  // a new segment under it. Those processes keep the old memory until they detach.
  if (shmctl(id, IPC_RMID, nullptr) != 0)
    fail("the selection segment (key " + key_text() + ") belongs to another user or has the " +
         "wrong size, and cannot be removed");
  if (!known)
    done.push_back("removed a selection segment whose owner and size could not be read");
  else
    done.push_back("removed a selection segment " +
                   (foreign ? "of user " + std::to_string(info.shm_perm.uid) +
                                  " (made by user " + std::to_string(info.shm_perm.cuid) + ")"
                            : std::string("owned by this user")) +
                   ", " + std::to_string(info.shm_segsz) + " bytes" +
                   (readable ? "" : ", that it could not read"));
  return false;
}

// Mode and group of a segment of this user's.
void set_access(int id, const access_policy &policy, std::vector<std::string> &done) {
  // IPC_SET writes owner, group and mode together, so the present values are read first and the
  // owner goes back unchanged.
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) fail("cannot examine the selection segment");
  const unsigned mode = policy.file_mode();
  // Outside group mode the segment keeps the group it has, and the comparison below then depends
  // on the mode alone.
  const gid_t group = policy.group_mode ? policy.group : info.shm_perm.gid;
  // The mode field also carries status flags above the permission bits, so just the low nine bits
  // are compared and replaced. A segment that is already right is not written and adds no line to
  // the report.
  if ((info.shm_perm.mode & 0777u) == mode && info.shm_perm.gid == group) return;
  info.shm_perm.mode = static_cast<unsigned short>((info.shm_perm.mode & ~0777u) | mode);
  info.shm_perm.gid = group;
  if (shmctl(id, IPC_SET, &info) != 0) fail("cannot set the selection segment's mode");
  char text[96];
  std::snprintf(text, sizeof text, "set the selection segment's mode to %04o, group %u", mode,
                static_cast<unsigned>(group));
  done.push_back(text);
}

}  // namespace

std::optional<int32_t> selected_book_marking_area() {
  // Without IPC_CREAT a missing segment is an error, not a reason to make one. Asking for the full
  // size also refuses a smaller segment, so word 1 lies inside what is attached.
  const int id = shmget(selection_key, selection_area_size, 0);
  if (id == -1) return std::nullopt;
  attachment area(id);
  if (!area.attached()) return std::nullopt;
  if (area.word(0) != selection_magic) area.set_word(0, selection_magic);
  return area.word(1);
}

void deselect_in_area(int32_t book) {
  const int id = shmget(selection_key, selection_area_size, 0);
  if (id == -1) return;
  attachment area(id);
  if (area.attached() && area.word(1) == book) area.set_word(1, first_book);
}

std::vector<std::string> prepare_selection_area(int32_t book, const access_policy &policy) {
  std::vector<std::string> done;
  int id = -1;
  // Another process can create a segment between the lookup and the creation. Say a foreign one is
  // removed and another process is quicker to make the next: creation gives EEXIST, id stays -1,
  // and the next round examines the newcomer. Five rounds bound this.
  for (int attempt = 0; id == -1 && attempt < 5; ++attempt) {
    // Size 0 finds a segment of whatever size; asking for 8 bytes would fail on a smaller one,
    // which must be found to be removed.
    const int existing = shmget(selection_key, 0, 0);
    if (existing != -1 && keep_or_remove(existing, done)) {
      id = existing;
      break;
    }
    if (existing == -1 && errno != ENOENT) fail("cannot look up the selection segment");
    id = shmget(selection_key, selection_area_size,
                IPC_CREAT | IPC_EXCL | static_cast<int>(policy.file_mode()));
    if (id != -1) {
      done.push_back("created the selection segment (key " + key_text() + ")");
    } else if (errno != EEXIST) {
      fail("cannot create the selection segment (key " + key_text() + ")");
    }
    // EEXIST: another process made one in the meantime; examine that one.
  }
  if (id == -1) fail("cannot create the selection segment (key " + key_text() + ")");
  // Needed for a new segment too: it starts with the process's effective group, which may not be
  // the policy's.
  set_access(id, policy, done);
  attachment area(id);
  if (!area.attached()) fail("cannot attach the selection segment");
  area.set_word(1, book);
  area.set_word(0, selection_magic);
  return done;
}

}  // namespace pbstore
