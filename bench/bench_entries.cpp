/*
 * Builds one synthetic contact document and returns it with its name and modification time. The
 * choices come from the caller's generator and the rest from serial, so the same generator state
 * and serial give the same entry. Each draw advances the generator, so adding, removing or
 * reordering one changes the values that follow, in later entries too.
 */
#include "bench/bench_entries.h"

namespace {

const char *const given_names[] = {"Anna", "Bernd", "Clara", "David", "Eva", "Frank",
                                   "Greta", "Hans", "Ida", "Jonas", "Karla", "Lukas",
                                   "maria", "Nils", "Olga", "Paul", "Rita", "Stefan"};
const char *const family_names[] = {"Albrecht", "Becker", "Carstens", "Dietrich", "Engel",
                                    "Fischer", "Graf", "Hoffmann", "Jansen", "Krüger",
                                    "Lange", "meyer", "Neumann", "Otto", "Peters",
                                    "Richter", "Schulz", "Thomsen", "Vogel", "Weber"};
const char *const number_types[] = {"home", "mobile", "work", "fax_work"};

template <size_t n>
const char *pick(std::mt19937 &rng, const char *const (&names)[n]) {
  return names[rng() % n];
}

std::string digits(std::mt19937 &rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + rng() % 10);
  return text;
}

}  // namespace

bench_entry make_entry(std::mt19937 &rng, int serial) {
  const std::string given = pick(rng, given_names);
  const std::string family = pick(rng, family_names);
  // There are 18 * 20 * 97 = 34920 possible names, so a large book will contain equal ones.
  const std::string name = given + " " + family + " " + std::to_string(rng() % 97);
  // The range is 1000000000 to 1699999999, which fits int32_t.
  const auto time = static_cast<int32_t>(1000000000 + rng() % 700000000);
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<contact>";
  doc += "<category>" + std::to_string(rng() % 3) + "</category>";
  doc += "<person><realName>" + name + "</realName>";
  if (rng() % 10 == 0) doc += "<imageURL>/download/pic" + std::to_string(serial) + ".jpg</imageURL>";
  doc += "</person>";
  const int numbers = 1 + static_cast<int>(rng() % 3);
  // The ids below run from 0 to numbers - 1, so nid is the first unused id: three numbers take 0,
  // 1 and 2, and nid is 3.
  doc += "<telephony nid=\"" + std::to_string(numbers) + "\">";
  for (int i = 0; i < numbers; ++i) {
    doc += "<number type=\"" + std::string(pick(rng, number_types)) + "\"";
    if (i == 0) doc += " prio=\"1\"";
    if (rng() % 10 == 0) doc += " quickdial=\"" + std::to_string(rng() % 99 + 1) + "\"";
    // substr counts bytes, not characters. In UTF-8 the first four bytes of "Krüger" are "Krü", so
    // the cut does not split the two-byte letter; a new family name needs the same check.
    if (rng() % 20 == 0) doc += " vanity=\"" + family.substr(0, 4) + "\"";
    // The leading 0 and 9 to 11 drawn digits make a number of 10 to 12 digits.
    doc += " id=\"" + std::to_string(i) + "\">0" + digits(rng, 9 + static_cast<int>(rng() % 3)) +
           "</number>";
  }
  doc += "</telephony>";
  const int emails = static_cast<int>(rng() % 3);
  doc += "<services nid=\"" + std::to_string(emails) + "\">";
  for (int i = 0; i < emails; ++i)
    doc += "<email classifier=\"" + std::string(i ? "work" : "private") + "\" id=\"" +
           std::to_string(i) + "\">" + given + "." + family + std::to_string(i) +
           "@example.org</email>";
  doc += "</services>";
  doc += "<setup><ringTone>" + std::to_string(rng() % 5) + "</ringTone></setup>";
  doc += "<features doorphone=\"0\"/>";
  doc += "<mod_time>" + std::to_string(time) + "</mod_time>";
  doc += "<uniqueid>" + std::to_string(serial) + "</uniqueid>";
  doc += "</contact>\n";
  return {name, time, doc};
}

