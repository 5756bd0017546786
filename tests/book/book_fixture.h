// Shared helpers of the book tests: entry documents and a fixture that opens
// the module and summarises lists of entry tables.
#ifndef BOOK_FIXTURE_H
#define BOOK_FIXTURE_H

#include <functional>
#include <string>

#include "tests/fake_store/fake_store.h"
#include "tests/harness/lua_harness.h"

namespace book_test {

// An entry document as the store hands it out; body goes inside the top
// element.
inline std::string document(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><contact>" + body + "</contact>";
}

inline std::string name_element(const std::string &name) {
  return "<person><realName>" + name + "</realName></person>";
}

inline std::string numbers_element(const std::string &numbers) {
  return "<telephony nid=\"3\">" + numbers + "</telephony>";
}

// An entry with a name, one number and an optional modification time (a
// negative time leaves the element out).
inline std::string entry(const std::string &name, const std::string &number = "030 1234",
                         int mod_time = -1) {
  std::string body = name_element(name) + numbers_element(
      "<number type=\"home\" prio=\"1\" id=\"0\">" + number + "</number>");
  if (mod_time >= 0) body += "<mod_time>" + std::to_string(mod_time) + "</mod_time>";
  return document(body);
}

class fixture : public loaded_module_test {
 protected:
  void SetUp() override {
    loaded_module_test::SetUp();
    // brief(list): "name/idx" of each entry table, in list order; keys
    // beyond the array part show as "+extra".
    ASSERT_EQ(run(R"lua(
      function brief(list)
        local out, n = {}, 0
        for i, e in ipairs(list) do out[i] = (e.name or '-') .. '/' .. tostring(e.idx) end
        for _ in pairs(list) do n = n + 1 end
        if n ~= #out then out[#out + 1] = '+extra' end
        return table.concat(out, ' ')
      end)lua"),
              "");
  }
  // lua.exhaust_memory over one call, the Lua expression `call`, with an
  // empty store log before each attempt.  got_through(status) sees
  // lua_pcall's status, the error or the result on top of the stack; the
  // result of the call that got through is left in the global "last".
  long exhaust_memory_on(const std::string &call, const std::function<bool(int status)> &got_through) {
    if (run("function attempt() return " + call + " end") != "") return -1;
    lua_State *L = lua.state();
    int status = -1;
    const long failed = lua.exhaust_memory(
        [&] {
          fake_store::clear_log();
          lua_settop(L, 0);
          lua_getglobal(L, "attempt");
        },
        [&] { status = lua_pcall(L, 0, 1, 0); }, [&](long) { return got_through(status); });
    if (failed >= 0) lua_setglobal(L, "last");
    lua_settop(L, 0);
    return failed;
  }

  // brief() of the list a Lua expression returns, without quotes.
  std::string brief(const std::string &expression) {
    std::string shown = run("return brief(" + expression + ")");
    if (shown.size() >= 2 && shown.front() == '"' && shown.back() == '"')
      return shown.substr(1, shown.size() - 2);
    return shown;
  }
};

}  // namespace book_test

#endif
