// The setters and the write-back take the tree that the previous setter
// kept for the text it returned, instead of parsing that text again.  These
// tests hold that this changes no answer: every step gives what the same
// call gives on a copy of its input (which, the kept tree being taken, is
// parsed anew), a text changed in place is parsed anew, and a text that
// would not parse is never answered from a kept tree.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/store/store_fixture.h"

namespace {

using setter = std::function<int32_t(char **)>;

char *copy_of(const std::string &text) {
  char *buffer = static_cast<char *>(std::malloc(text.size() + 1));
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

// The stored text without its time stamp, which follows the clock.
std::string without_mod_time(std::string text) {
  const size_t start = text.find("<mod_time>"), end = text.find("</mod_time>");
  if (start != std::string::npos && end != std::string::npos) text.erase(start, end - start);
  return text;
}

// The module's order of setters, and a few more.
std::vector<std::pair<const char *, setter>> chain() {
  return {
      {"name", [](char **d) { return pb_set_entry_name(d, "Ann & \"Bob\" <x>"); }},
      {"ring tone", [](char **d) { return pb_set_entry_setup_ringtone(d, 4); }},
      {"category", [](char **d) { return pb_set_entry_category(d, 2); }},
      {"no image", [](char **d) { return pb_set_entry_ImageURL(d, nullptr, 0); }},
      {"image", [](char **d) { return pb_set_entry_ImageURL(d, "/download/a b.jpg", 0); }},
      {"video", [](char **d) { return pb_set_doorphone_videourl(d, "http://door/v?a=1&b=2"); }},
      {"opener", [](char **d) { return pb_set_doorphone_openerkey(d, "#9"); }},
      {"feature", [](char **d) { return pb_set_feature(d, 1); }},
      {"no feature", [](char **d) { return pb_clear_feature(d, 3); }},
      {"name again", [](char **d) { return pb_set_entry_name(d, ""); }},
      {"same category", [](char **d) { return pb_set_entry_category(d, 2); }},
      {"empty opener", [](char **d) { return pb_set_doorphone_openerkey(d, ""); }},
      {"opener again", [](char **d) { return pb_set_doorphone_openerkey(d, "1 > 0"); }},
      {"feature off", [](char **d) { return pb_clear_feature(d, 1); }},
      {"no image again", [](char **d) { return pb_set_entry_ImageURL(d, nullptr, 0); }},
      {"name once more", [](char **d) { return pb_set_entry_name(d, "Z\xc3\xa9"); }},
  };
}

// Runs the chain from start, each step on the text the step before
// returned, and checks every step against the same call on a fresh copy
// of its input.  Returns the last text.  taken: the store takes the start
// (every step succeeds).
std::string expect_chain_answers_as_on_fresh_copies(const std::string &start, bool taken) {
  char *kept = copy_of(start);
  for (const auto &[what, call] : chain()) {
    SCOPED_TRACE(what);
    const std::string input = kept;
    char *fresh = copy_of(input);
    const int32_t kept_rc = call(&kept);  // may take the tree kept before
    const int32_t fresh_rc = call(&fresh);  // parses: the kept tree is gone
    EXPECT_EQ(kept_rc, fresh_rc);
    if (taken) {
      EXPECT_EQ(kept_rc, 0);
    }
    EXPECT_STREQ(kept, fresh);
    std::free(fresh);
  }
  std::string last = kept;
  std::free(kept);
  return last;
}

TEST_F(store_test, each_setter_answers_as_it_does_on_a_fresh_copy_of_its_input) {
  const std::vector<std::string> starts = {
      entry_document("Eve", "0301"),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<contact>\n  <person><realName> Eve "
      "</realName></person>\n  <telephony nid=\"2\"><number id=\"1\">1</number><number>2"
      "</number></telephony>\n</contact>\n",
      "<contact><featureflags>0x10</featureflags><doorphone><videoURL>old</videoURL>"
      "</doorphone><person><imageURL>a</imageURL><imageURL>b</imageURL></person></contact>",
      "<contact a=\"&amp;&lt;\"><person><realName>&#x263A; caf\xc3\xa9</realName></person>"
      "</contact>",
      // Elements written as one tag, markup without tags of its own.
      "<contact/>",
      "<contact><person/><doorphone x=\"1\"/><featureflags/></contact>",
      "<?xml version=\"1.0\"?><contact><!-- <realName>x</realName> --><![CDATA[<person>]]>"
      "<person><imageURL>i</imageURL></person><!-- > --></contact>",
  };
  for (const std::string &start : starts) {
    SCOPED_TRACE(start);
    char *kept = copy_of(expect_chain_answers_as_on_fresh_copies(start, true));
    // The write-back of the last text stores what a fresh copy stores.
    int32_t index = -1;
    ASSERT_EQ(pb_write_entry(0, &index, kept), 0);
    const std::string from_kept = without_mod_time(read_document(0, index));
    char *fresh = copy_of(kept);
    int32_t again = index;
    ASSERT_EQ(pb_write_entry(0, &again, fresh), 0);
    std::free(fresh);
    EXPECT_EQ(without_mod_time(read_document(0, index)), from_kept);
    std::free(kept);
  }
}

TEST_F(store_test, a_text_changed_in_place_or_another_text_is_parsed_anew) {
  char *first = copy_of(entry_document("Ann"));
  char *second = copy_of(entry_document("Zed"));
  ASSERT_EQ(pb_set_entry_category(&first, 1), 0);
  // The caller edits the returned text in place: same length, other name.
  char *name = std::strstr(first, "Ann");
  ASSERT_NE(name, nullptr);
  std::memcpy(name, "Bob", 3);
  ASSERT_EQ(pb_set_entry_setup_ringtone(&first, 3), 0);
  EXPECT_EQ(element_text(first, "realName"), "Bob");
  // Two documents in turns.
  ASSERT_EQ(pb_set_entry_category(&second, 2), 0);
  ASSERT_EQ(pb_set_entry_category(&first, 5), 0);
  ASSERT_EQ(pb_set_entry_setup_ringtone(&second, 6), 0);
  EXPECT_EQ(element_text(first, "realName"), "Bob");
  EXPECT_EQ(element_text(first, "category"), "5");
  EXPECT_EQ(element_text(second, "realName"), "Zed");
  EXPECT_EQ(element_text(second, "category"), "2");
  EXPECT_EQ(element_text(second, "ringTone"), "6");
  // The write-back stamps the entry: a later setter on the text it was
  // handed still works on that text, not on the stamped tree.
  int32_t index = -1;
  ASSERT_EQ(pb_write_entry(0, &index, first), 0);
  ASSERT_EQ(pb_set_entry_setup_ringtone(&first, 7), 0);
  EXPECT_EQ(element_text(first, "uniqueid"), "");
  EXPECT_EQ(element_text(read_document(0, index), "ringTone"), "3");
  std::free(first);
  std::free(second);
}

TEST_F(store_test, a_text_that_would_not_parse_is_never_answered_from_a_kept_tree) {
  char *document = copy_of(entry_document("Ann"));
  // A name with a control character saves, but the text no longer parses:
  // the next calls refuse it as they would without any kept tree.
  ASSERT_EQ(pb_set_entry_name(&document, "bad\x01name"), 0);
  const std::string unparseable = document;
  EXPECT_EQ(pb_set_entry_category(&document, 1), 3);
  EXPECT_EQ(document, unparseable) << "a refused document stays as it was";
  int32_t index = -1;
  EXPECT_EQ(pb_write_entry(0, &index, document), 3);
  EXPECT_EQ(entry_count(0), 0);
  std::free(document);
}


// A random entry document of the shapes the store keeps: the elements the
// setters edit present or missing, written as one tag or with an end tag,
// among comments, CDATA, blanks, attributes and texts with entities.
class document_maker {
 public:
  explicit document_maker(unsigned seed) : random_(seed) {}

  std::string make() {
    std::string out = pick(2) ? "<?xml version=\"1.0\"?>\n" : "";
    return out + element("contact", [&] {
      std::string body;
      const char *parts[] = {"person", "category", "ringTone", "featureflags", "telephony",
                             "doorphone", "other"};
      for (const char *part : parts)
        if (pick(3) != 0) body += filler() + part_named(part);
      return body + filler();
    });
  }

 private:
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

  std::string text() {
    const char *texts[] = {"a", " Eve ", "&amp;&lt;&gt;&quot;'", "caf\xc3\xa9", "&#x263A;",
                           "x\ny", "2", "0x10"};
    return texts[pick(8)];
  }

  std::string filler() {
    switch (pick(6)) {
      case 0: return "\n  ";
      case 1: return "<!-- <x> & -->";
      case 2: return "<![CDATA[<realName>]]>";
      default: return "";
    }
  }

  template <typename F>
  std::string element(const char *name, F &&body) {
    const std::string attributes = pick(4) == 0 ? " k=\"&amp;v\"" : "";
    const std::string content = body();
    if (content.empty() && pick(2)) return std::string("<") + name + attributes + "/>";
    return std::string("<") + name + attributes + ">" + content + "</" + name + ">";
  }

  std::string leaf(const char *name) {
    return element(name, [&] { return pick(3) ? text() : std::string(); });
  }

  std::string part_named(const std::string &part) {
    if (part == "person")
      return element("person", [&] {
        std::string body = pick(3) ? leaf("realName") : "";
        for (unsigned i = pick(3); i > 0; --i) body += filler() + leaf("imageURL");
        return body;
      });
    if (part == "telephony")
      return element("telephony", [&] { return pick(2) ? leaf("number") + leaf("number") : ""; });
    if (part == "doorphone")
      return element("doorphone", [&] {
        return (pick(2) ? leaf("videoURL") : "") + (pick(2) ? leaf("doorOpenerKey") : "");
      });
    if (part == "other") return element("other", [&] { return leaf("inner") + text(); });
    if (part == "featureflags")
      return element("featureflags", [&] { return std::string(pick(2) ? "2" : "0x10"); });
    return element(part.c_str(), [&] { return std::string(pick(2) ? "2" : "7"); });
  }

  std::mt19937 random_;
};

// The same over documents of many shapes.
TEST_F(store_test, each_setter_answers_as_on_a_fresh_copy_for_documents_of_every_shape) {
  document_maker maker(19);
  for (int i = 0; i < 400; ++i) {
    const std::string document = maker.make();
    SCOPED_TRACE(document);
    expect_chain_answers_as_on_fresh_copies(document, true);
  }
}

}  // namespace
