/*
 * Parses command lines for the clipboard, ls and get-file commands and checks the options they
 * fill in. Good lines are compared field by field, and bad ones must give an error that names the
 * option.
 */
#include <gtest/gtest.h>

#include "phone/cli_options.h"

namespace tavlio {
namespace {

TEST(FileCommandOptions, ParsedWithTheirValues) {
  // Values are taken both from the next argument, as with --set, and after "=", as with --watch.
  auto o =
      parseCommandLine({"clipboard", "h", "1", "--set", "two words", "--paste", "--watch=2.5"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->setText, "two words");
  EXPECT_TRUE(o->paste);
  EXPECT_EQ(o->watchSeconds, 2.5);

  auto ls = parseCommandLine({"ls", "h", "1", "/home/u", "--json"});
  ASSERT_TRUE(ls) << ls.error();
  EXPECT_TRUE(ls->json);
  EXPECT_EQ(ls->arguments, std::vector<std::string>{"/home/u"});

  // After "--" everything is an argument, so a file whose name begins with dashes can still be
  // asked for.
  auto get = parseCommandLine({"get-file", "h", "1", "--out", "/tmp/x", "--", "--odd name"});
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ(get->outDir, "/tmp/x");
  EXPECT_EQ(get->arguments, std::vector<std::string>{"--odd name"});

  // An empty text is still a text to set.
  auto empty = parseCommandLine({"clipboard", "h", "1", "--set", ""});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->setText, "");

  auto none = parseCommandLine({"clipboard", "h", "1"});
  ASSERT_TRUE(none);
  // Stays unset when --set is not given, so it can be told apart from the empty text above.
  EXPECT_FALSE(none->setText);
  EXPECT_FALSE(none->watchSeconds);
  EXPECT_FALSE(none->paste || none->json);
}

TEST(FileCommandOptions, BadValuesAreRefusedWithTheOptionNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  // An empty value is refused for --out although --set accepts one. An option at the end of the
  // line without its value gets the "needs a value" message.
  for (const auto& c : std::vector<Case>{
           {{"clipboard", "h", "1", "--watch", "soon"}, "--watch"},
           {{"clipboard", "h", "1", "--watch", "-1"}, "--watch"},
           {{"get-file", "h", "1", "p", "--out", ""}, "--out"},
           {{"get-file", "h", "1", "p", "--out"}, "--out needs a value"},
           {{"clipboard", "h", "1", "--set"}, "--set needs a value"},
       }) {
    auto o = parseCommandLine(c.args);
    ASSERT_FALSE(o) << c.args.back();
    EXPECT_NE(o.error().find(c.mentions), std::string::npos) << o.error();
  }
}

}  // namespace
}  // namespace tavlio
