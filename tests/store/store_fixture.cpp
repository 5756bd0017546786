/*
 * Gives each store test a throwaway database and the means to change it, read it back and check it
 * from outside. SetUp names the database in the environment, so children forked or spawned later,
 * pbstore among them, inherit the same one. Entries travel as XML text: the readers fetch a
 * document by index and pick single elements out of it. Work in forked children reports back as
 * text over a pipe, where an empty string means success.
 */
#include "tests/store/store_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <cstring>
#include <filesystem>
#include <mxml.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#ifndef PBSTORE_PATH
#error "PBSTORE_PATH must name the built pbstore tool"
#endif

extern char **environ;

namespace {

struct tree_deleter {
  void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};

std::unique_ptr<mxml_node_t, tree_deleter> load(const std::string &document) {
  // The opaque callback keeps an element's text as one string, spaces included, which
  // mxmlGetOpaque in element_text relies on.
  return std::unique_ptr<mxml_node_t, tree_deleter>(
      mxmlLoadString(nullptr, document.c_str(), MXML_OPAQUE_CALLBACK));
}

}  // namespace

command_result run_command(const std::vector<std::string> &command) {
  command_result result;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  // argv needs writable char pointers, so they point into this copy, which must outlive the spawn
  // call.
  std::vector<std::string> words = command;
  std::vector<char *> argv;
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end of file.
  close(pipe_ends[1]);
  if (rc != 0) {
    close(pipe_ends[0]);
    result.output = "cannot start " + command[0];
    return result;
  }
  char buffer[512];
  ssize_t got;
  // Drains the output before waiting: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both.
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // An exit with 2 gives 2; death by a signal gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

command_result run_pbstore(const std::vector<std::string> &arguments) {
  std::vector<std::string> command{PBSTORE_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_command(command);
}

// The name and number go in as raw markup, so a caller must escape characters such as & and <
// itself. An empty number leaves telephony without a number element.
std::string entry_document(const std::string &name, const std::string &number) {
  std::string document = "<contact><person><realName>" + name + "</realName></person><telephony>";
  if (!number.empty()) document += "<number type=\"home\">" + number + "</number>";
  return document + "</telephony><services></services></contact>";
}

int32_t add_entry(int32_t book, const std::string &document) {
  int32_t index = -1;
  const int32_t rc = pb_write_entry(book, &index, document.c_str());
  EXPECT_EQ(rc, 0) << "adding to book " << book;
  return index;
}

std::string read_document(int32_t book, int32_t index) {
  char *document = nullptr;
  if (pb_read_entry(book, index, &document) != 0) return "";
  std::string text = document ? document : "";
  pb_free_buffer(document);
  return text;
}

int32_t entry_count(int32_t book) {
  int32_t count = -1;
  EXPECT_EQ(pb_get_num_entries(book, &count), 0);
  return count;
}

std::vector<std::string> names_in(int32_t book) {
  std::vector<std::string> names;
  for (int32_t i = 0, n = entry_count(book); i < n; ++i)
    names.push_back(element_text(read_document(book, i), "realName"));
  return names;
}

std::vector<int64_t> uids_in(int32_t book) {
  std::vector<int64_t> uids;
  for (int32_t i = 0, n = entry_count(book); i < n; ++i)
    uids.push_back(std::atoll(element_text(read_document(book, i), "uniqueid").c_str()));
  return uids;
}

// The text belongs to the tree, so it is copied into the returned string before the tree is
// deleted. A document that does not parse also gives "".
std::string element_text(const std::string &document, const std::string &element) {
  auto tree = load(document);
  if (!tree) return "";
  mxml_node_t *found =
      mxmlFindElement(tree.get(), tree.get(), element.c_str(), nullptr, nullptr, MXML_DESCEND);
  const char *text = found ? mxmlGetOpaque(found) : nullptr;
  return text ? text : "";
}

std::string attribute(const std::string &document, const std::string &element,
                      const std::string &name) {
  auto tree = load(document);
  if (!tree) return "";
  mxml_node_t *found =
      mxmlFindElement(tree.get(), tree.get(), element.c_str(), nullptr, nullptr, MXML_DESCEND);
  const char *value = found ? mxmlElementGetAttr(found, name.c_str()) : nullptr;
  return value ? value : "";
}

void store_test::SetUp() {
  // mkdtemp replaces the X's in place, hence a writable array.
  char pattern[] = "/tmp/pbstore-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder = pattern;
  database = folder + "/phonebook.db";
  setenv("PHONEBOOK_DB", database.c_str(), 1);
  // Another test in this process may have set the timeout, as the soak does with 20000.
  unsetenv("PHONEBOOK_LOCK_TIMEOUT_MS");
}

void store_test::TearDown() {
  // Unlocking must fail here: success would mean the test still held the lock.
  EXPECT_NE(pb_unlock(), 0) << "a test left the store lock held";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

bool child_succeeded(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

channel::channel() { EXPECT_EQ(pipe(ends_), 0); }

channel::~channel() {
  close(ends_[0]);
  close(ends_[1]);
}

void channel::signal(char value) { EXPECT_EQ(write(ends_[1], &value, 1), 1); }

bool channel::wait(char *value) {
  char byte;
  if (read(ends_[0], &byte, 1) != 1) return false;
  if (value) *value = byte;
  return true;
}

bool channel::poll() {
  pollfd ready{ends_[0], POLLIN, 0};
  // A zero timeout makes this return at once; wait then takes the byte, so one signal is not
  // reported twice.
  return ::poll(&ready, 1, 0) == 1 && wait();
}

void across_processes::TearDown() {
  // The check must come before the base TearDown, which removes the database.
  const auto checked = run_pbstore({"check"});
  EXPECT_EQ(checked.status, 0) << checked.output;
  store_test::TearDown();
}

std::string in_child(const std::function<std::string()> &work) {
  int ends[2];
  if (pipe(ends) != 0) return "cannot make a pipe";
  const pid_t child = fork();
  if (child == -1) return "cannot fork";
  if (child == 0) {
    close(ends[0]);
    const std::string result = work();
    const bool written =
        write(ends[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
    // _exit keeps the child from running the test program's exit handlers and flushing its
    // inherited stdio buffers a second time.
    _exit(written ? 0 : 1);
  }
  close(ends[1]);
  std::string result;
  char buffer[512];
  ssize_t got;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
    result.append(buffer, static_cast<size_t>(got));
  close(ends[0]);
  if (!child_succeeded(child)) return "the child died\n" + result;
  return result;
}

std::string in_child_as(uid_t user, gid_t group, const std::function<std::string()> &work,
                        const std::vector<gid_t> &groups) {
  return in_child([&]() -> std::string {
    // Groups change first, since giving up root by setresuid also gives up the right to change
    // them.
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(user, user, user) != 0)
      return std::string("cannot become user ") + std::to_string(user) + ": " +
             std::strerror(errno);
    return work();
  });
}

bool can_switch_users() {
  if (geteuid() != 0) return false;
  // Being root is not enough, as a user namespace may not map the other ids, so this tries the
  // switch with work that does nothing.
  return in_child_as(other_user, other_group, [] { return std::string(); }) == "";
}
