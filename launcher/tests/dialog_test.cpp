// The Latin-1 text handed to xmessage.
#include <gtest/gtest.h>

#include "dialog.h"

TEST(Dialog, Latin1KeepsWhatLatin1Holds) {
  EXPECT_EQ(latin1Text("fenêtre à côté, défaut : OK"),
            "fen\xEAtre \xE0 c\xF4t\xE9, d\xE9"
            "faut : OK");
  EXPECT_EQ(latin1Text("\xC2\xA0\xC3\xBF\x7F"), "\xA0\xFF\x7F");
  EXPECT_EQ(latin1Text(""), "");
}

TEST(Dialog, Latin1ReplacesWhatItLacks) {
  struct Case {
    const char* utf8;
    const char* latin1;
  };
  const Case cases[] = {
      {"l\u2019appli", "l'appli"},
      {"\u201Cvu\u201D \u2018ok\u2019", "\"vu\" 'ok'"},
      {"analyse\u2026", "analyse..."},
      {"12\u202F%", "12\xA0%"},
      {"a\u2013b\u2014c", "a-b-c"},
      {"c\u0153ur \u0152uvre", "coeur OEuvre"},
      {"5\u00A0\u20AC",
       "5\xA0"
       "EUR"},
      {"\u4E2D\U0001F600 !", "?? !"},
  };
  for (const auto& c : cases) EXPECT_EQ(latin1Text(c.utf8), c.latin1) << c.utf8;
}

TEST(Dialog, Latin1MarksBytesThatAreNoUtf8) {
  struct Case {
    std::string utf8;
    std::string latin1;
  };
  const Case cases[] = {
      {"a\x80z", "a?z"},                // stray continuation byte
      {"a\xC3", "a?"},                  // cut short at the end
      {"\xC3(", "?("},                  // lead without its continuation
      {"\xC0\xAF", "??"},               // overlong "/"
      {"\xE0\x80\xAF", "???"},          // overlong, three bytes
      {"\xED\xA0\x80", "???"},          // surrogate
      {"\xF4\x90\x80\x80", "????"},     // beyond U+10FFFF
      {"\xFF\xFE", "??"},               // never in UTF-8
      {"\xE2\x80\x99\xE2\x80", "'??"},  // a quote, then a cut one
  };
  for (const auto& c : cases) EXPECT_EQ(latin1Text(c.utf8), c.latin1) << c.utf8;
}
