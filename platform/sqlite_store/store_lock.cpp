/*
 * Provides a timed lock by polling two one-byte record locks through one descriptor. The turnstile
 * byte is held only while acquire waits for the lock byte, and both waits share one deadline. A
 * timeout returns false, while unexpected fcntl errors throw.
 */
#include "store_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "store_db.h"

namespace pbstore {

namespace {

constexpr int lock_byte = 0;
constexpr int turnstile_byte = 1;
constexpr auto poll_interval = std::chrono::microseconds(500);

struct flock byte_request(short type, int byte) {
  // Zeroing matters: the F_OFD commands require l_pid to be 0.
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = byte;
  request.l_len = 1;
  return request;
}

}  // namespace

file_lock::file_lock(const std::string &path, const access_policy &policy)
    : fd_(open_store_file(path, true, policy)) {}

file_lock::~file_lock() {
  if (fd_ != -1) close(fd_);
}

bool file_lock::wait_for_byte(int byte, deadline_type deadline) {
  for (;;) {
    struct flock request = byte_request(F_WRLCK, byte);
    if (fcntl(fd_, F_OFD_SETLK, &request) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR)
      throw store_error(storage_error, std::string("cannot lock the store: ") + std::strerror(errno));
    // Tested after the attempt, so a timeout of 0 still tries each byte once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

void file_lock::unlock_byte(int byte) {
  struct flock request = byte_request(F_UNLCK, byte);
  fcntl(fd_, F_OFD_SETLK, &request);
}

bool file_lock::acquire(deadline_type deadline) {
  if (!wait_for_byte(turnstile_byte, deadline)) return false;
  bool got = false;
  try {
    got = wait_for_byte(lock_byte, deadline);
  } catch (...) {
    // Without this the descriptor would keep the turnstile and hold up other waiters.
    unlock_byte(turnstile_byte);
    throw;
  }
  unlock_byte(turnstile_byte);
  return got;
}

bool file_lock::acquire_within(int timeout_ms) {
  return acquire(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

void file_lock::release() { unlock_byte(lock_byte); }

void file_lock::forget_in_child() {
  if (fd_ != -1) close(fd_);
  // The -1 keeps the destructor from closing a descriptor number that has since been reused.
  fd_ = -1;
}

}  // namespace pbstore
